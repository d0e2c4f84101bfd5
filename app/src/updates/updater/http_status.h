// The answer heads the updater reads: status texts and the announced body size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::updates {

// "404 Not Found": the code and the reason phrase of the HTTP status registry, or
// "599 <unknown status code>" for a code without one.
std::string http_status_text(std::uint16_t status);

// A Content-Length value as the head's reader gives it (the blanks around it already taken off):
// digits with one optional leading "+", within 64 bits. Nothing for anything else, a blank too.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace quorin::updates
