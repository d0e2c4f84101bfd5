// The shape of the updater's public key, checked while compiling: the Base64 text (152
// characters, no padding) of a minisign public-key file of 114 bytes, two lines of 56
// characters each ended by a newline: the untrusted comment, then the Base64 of 42 bytes
// ("Ed", the 8-byte key id, the 32-byte Ed25519 public key).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorin::updates::updater_key {

inline constexpr std::size_t kTextLength = 152;
inline constexpr std::size_t kFileLength = 114;
inline constexpr std::size_t kLineLength = 56;
inline constexpr std::size_t kKeyLength = 42;
inline constexpr std::string_view kCommentPrefix = "untrusted comment: ";

constexpr int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes unpadded Base64 whose length is a multiple of 4 into exactly N bytes.
template <std::size_t N>
struct Decoded {
  std::array<unsigned char, N> bytes{};
  bool ok = false;
};

template <std::size_t N>
constexpr Decoded<N> decode(std::string_view text) {
  Decoded<N> out;
  if (text.size() % 4 != 0 || text.size() / 4 * 3 != N) return out;
  for (std::size_t i = 0, o = 0; i < text.size(); i += 4, o += 3) {
    int group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = base64_digit(text[i + k]);
      if (digit < 0) return out;
      group = (group << 6) | digit;
    }
    out.bytes[o] = static_cast<unsigned char>((group >> 16) & 0xFF);
    out.bytes[o + 1] = static_cast<unsigned char>((group >> 8) & 0xFF);
    out.bytes[o + 2] = static_cast<unsigned char>(group & 0xFF);
  }
  out.ok = true;
  return out;
}

constexpr bool is_printable_line(const std::array<unsigned char, kFileLength>& file,
                                 std::size_t from, std::size_t length) {
  for (std::size_t i = from; i < from + length; ++i) {
    if (file[i] < 0x20 || file[i] > 0x7E) return false;
  }
  return true;
}

constexpr bool has_minisign_shape(std::string_view text) {
  if (text.size() != kTextLength) return false;
  const auto file = decode<kFileLength>(text);
  if (!file.ok) return false;
  const auto& bytes = file.bytes;
  if (bytes[kLineLength] != '\n' || bytes[2 * kLineLength + 1] != '\n') return false;
  if (!is_printable_line(bytes, 0, kLineLength) ||
      !is_printable_line(bytes, kLineLength + 1, kLineLength)) {
    return false;
  }
  for (std::size_t i = 0; i < kCommentPrefix.size(); ++i) {
    if (bytes[i] != static_cast<unsigned char>(kCommentPrefix[i])) return false;
  }
  char key_line[kLineLength] = {};
  for (std::size_t i = 0; i < kLineLength; ++i) {
    key_line[i] = static_cast<char>(bytes[kLineLength + 1 + i]);
  }
  const auto key = decode<kKeyLength>(std::string_view(key_line, kLineLength));
  return key.ok && key.bytes[0] == 'E' && key.bytes[1] == 'd';
}

}  // namespace quorin::updates::updater_key
