/*
 * Decodes one sequence at a time: the lead byte gives the length and the top bits, each
 * continuation byte adds six more, and the finished value is checked against its range. Empty text
 * is valid.
 */
#include "framework/utf8.h"

namespace quorin::framework {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned int code = 0;
    if ((lead & 0xE0u) == 0xC0u) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // Keeps the loop below from reading past the end when the last sequence is cut short.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // The least value that needs this length: C0 AF decodes to 0x2F, below 0x80, and is refused as
    // overlong.
    const unsigned int minimum = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
    if (code < minimum || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return false;
    i += length;
  }
  return true;
}

}  // namespace quorin::framework
