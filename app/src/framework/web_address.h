// Absolute web addresses as the application reads them: Qt's strict URL parser, refusing
// relative addresses, and for a web address also dot segments resolved and a host required; the
// URL Standard's origin and default ports. Any thread.
#pragma once

#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::framework {

// Any address that the strict parser reads as absolute, as it reads it (an empty host, dot
// segments and all), or the parser's description of what is wrong with it.
Result<QUrl, std::string> parse_strict_url(std::string_view text);

// A web address: what parse_strict_url accepts, less an http, https, ws, wss or ftp address
// without a host ("empty host"), with dot segments resolved.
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

}  // namespace quorin::framework
