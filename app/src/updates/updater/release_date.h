// Release dates: the feed's RFC 3339 date-time read strictly, and whole Unix seconds as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::updates {

// Whole Unix seconds (UTC; the offset taken off, a fraction of a second dropped, so earlier
// instants floor) of an RFC 3339 date-time: "T" or "t", "Z", "z" or "±hh:mm", an optional
// fraction, a leap second 60 read as 59. Nothing for anything else, an impossible date included.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// The decimal form, with a leading "-" for negative numbers and no other sign or leading zero.
std::string unix_seconds_text(std::int64_t seconds);

}  // namespace quorin::updates
