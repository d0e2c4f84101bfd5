// The parts of an absolute address as libcurl's URL parser sees them: the same parser that sends
// the request, so a check made here holds for the request too. Never string surgery on addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::games {

struct UrlParts {
  std::string scheme;          // lower case, as the parser gives it
  std::string host;            // as the parser gives it (brackets kept for IPv6)
  std::uint16_t port = 0;      // the explicit port, else the scheme's default
  bool has_user_info = false;  // a user name, a password or login options are present
};

// Parses an absolute address; the error is the parser's own text.
Result<UrlParts, std::string> parse_url(std::string_view text);

// Resolves `reference` (absolute or relative, as a Location header gives it) against `base`.
Result<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// True when both have the same scheme, host and port.
bool same_origin(const UrlParts& a, const UrlParts& b);

}  // namespace quorin::games
