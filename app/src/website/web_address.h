// Absolute web addresses as the application reads them: Qt's strict URL parser, refusing
// relative addresses, with dot segments resolved, and the URL Standard's origin and default
// ports. Any thread.
#pragma once

#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::website {

// The parsed address, or the parser's description of what is wrong with it.
Result<QUrl, std::string> parse_absolute_address(std::string_view text);

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp, else none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The ASCII serialization of the address's origin: scheme "://" host, and ":" port only when the
// port is not the scheme's default; "null" for an address whose scheme has no such origin.
std::string address_origin(const QUrl& address);

// "{host}:{port}": the explicit port, else the scheme's default, else 0; an empty host text for
// an address without a host.
std::string address_authority(const QUrl& address);

// The path, normalised, without query and fragment.
std::string address_path(const QUrl& address);

}  // namespace quorin::website
