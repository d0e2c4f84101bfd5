// UTF-8 as the stores and the wire need it: checked strictly (no overlong forms, no surrogates,
// nothing past U+10FFFF) and measured in the UTF-16 code units that Windows stores.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorin::platform {

// The number of UTF-16 code units that the UTF-8 `text` takes, or nothing when it is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

inline bool is_utf8(std::string_view text) {
  return utf16_length(text).has_value();
}

}  // namespace quorin::platform
