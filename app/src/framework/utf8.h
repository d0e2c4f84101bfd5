// UTF-8 validation: the form in which this program treats text as Unicode.
#pragma once

#include <string_view>

namespace quorin::framework {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace quorin::framework
