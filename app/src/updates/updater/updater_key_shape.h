// The shape of the updater's public key, checked while compiling: the Base64 text (152
// characters, no padding) of a minisign public-key file of 114 bytes, two lines of 56
// characters each ended by a newline: the untrusted comment, then the Base64 of 42 bytes
// ("Ed", the 8-byte key id, the 32-byte Ed25519 public key).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "quorin/platform/base64.h"

namespace quorin::updates::updater_key {

inline constexpr std::size_t kTextLength = 152;
inline constexpr std::size_t kFileLength = 114;
inline constexpr std::size_t kLineLength = 56;
inline constexpr std::size_t kKeyLength = 42;
inline constexpr std::string_view kCommentPrefix = "untrusted comment: ";

constexpr bool is_printable_line(const std::array<unsigned char, kFileLength>& file,
                                 std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < from + length; ++i) {
    if (file[i] < 0x20 || file[i] > 0x7E) return false;
  }
  return true;
}

// The key line's 42 bytes when `text` has the shape; none otherwise.
constexpr std::optional<std::array<unsigned char, kKeyLength>> key_line_of(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  const auto file = platform::decode_base64_bytes<kFileLength>(text);
  if (!file) return std::nullopt;
  const auto& bytes = *file;
  if (bytes[kLineLength] != '\n' || bytes[2 * kLineLength + 1] != '\n') return std::nullopt;
  if (!is_printable_line(bytes, 0, kLineLength) ||
      !is_printable_line(bytes, kLineLength + 1, kLineLength)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kCommentPrefix.size(); ++i) {
    if (bytes[i] != static_cast<unsigned char>(kCommentPrefix[i])) return std::nullopt;
  }
  char key_line[kLineLength] = {};
  for (std::size_t i = 0; i < kLineLength; ++i) {
    key_line[i] = static_cast<char>(bytes[kLineLength + 1 + i]);
  }
  const auto key =
      platform::decode_base64_bytes<kKeyLength>(std::string_view(key_line, kLineLength));
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') return std::nullopt;
  return key;
}

constexpr bool has_minisign_shape(std::string_view text) {
  return key_line_of(text).has_value();
}

}  // namespace quorin::updates::updater_key
