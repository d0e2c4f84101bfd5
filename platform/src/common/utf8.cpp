/*
 * Decodes the text one code point at a time and adds up the UTF-16 units it needs, giving up at
 * the first malformed sequence.
 */
#include "quorin/platform/utf8.h"

#include <cstdint>

namespace quorin::platform {

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 are not accepted as lead bytes, since they could only begin overlong forms.
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    // Refuses a sequence cut off by the end of the text, before the loop below reads its bytes.
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return std::nullopt;
    }
    // Code points past U+FFFF take a surrogate pair: U+1F600 is four bytes here and two units
    // there.
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

}  // namespace quorin::platform
