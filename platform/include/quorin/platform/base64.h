// Base64, the one form in which this program reads and writes it (pack keys, an envelope's
// manifest and signature, the updater's key and signatures, the manifest the stand-in player
// reads): the standard alphabet, canonical "=" padding required, no blanks, unused low bits zero.
// Everything here is constexpr, so that a key set by the build is checked while compiling, and
// pure: any thread may call it.
//
// libsodium's decoder is not used: Debian's 1.0.18 reads every byte from 0x80 up as '/'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::platform {
namespace base64_detail {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::int8_t kNotADigit = -1;

// The value of each byte as a digit of the alphabet; "=" is not a digit.
constexpr std::array<std::int8_t, 256> digit_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(kNotADigit);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

inline constexpr std::array<std::int8_t, 256> kDigitValues = digit_values();

// The "=" at the end: one after three digits, two after two. Padding anywhere else is not a
// digit and so refused by decode_into().
constexpr std::size_t padding_of(std::string_view text) {
  if (text.ends_with("==")) return 2;
  if (text.ends_with('=')) return 1;
  return 0;
}

// The byte count of `text` when its length is a multiple of four; none otherwise.
constexpr std::optional<std::size_t> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  return text.size() / 4 * 3 - padding_of(text);
}

// Writes the decoded_size(text) bytes of `text` to `out`; false when a character is not a digit
// or the bits left over from the last digit are not zero (`out` then holds a part).
template <typename Byte>
constexpr bool decode_into(std::string_view text, Byte* out) {
  const std::size_t digits = text.size() - padding_of(text);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::int8_t value = kDigitValues[static_cast<unsigned char>(text[i])];
    if (value == kNotADigit) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      *out++ = static_cast<Byte>((bits >> bit_count) & 0xFFu);
    }
  }
  // 2 bits are left after three digits, 4 after two: they must be zero.
  return (bits & ((1u << bit_count) - 1u)) == 0;
}

}  // namespace base64_detail

// The decoded bytes, or none when `text` is not canonical padded Base64.
constexpr std::optional<std::string> decode_base64(std::string_view text) {
  const std::optional<std::size_t> size = base64_detail::decoded_size(text);
  if (!size) return std::nullopt;
  std::string bytes(*size, '\0');
  if (!base64_detail::decode_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

// The N decoded bytes, or none when `text` is not canonical padded Base64 of exactly N bytes.
template <std::size_t N>
constexpr std::optional<std::array<unsigned char, N>> decode_base64_bytes(std::string_view text) {
  if (base64_detail::decoded_size(text) != N) return std::nullopt;
  std::array<unsigned char, N> bytes{};
  if (!base64_detail::decode_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

// Canonical padded Base64 of `bytes`.
constexpr std::string encode_base64(std::string_view bytes) {
  using base64_detail::kAlphabet;
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  std::size_t out = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u;
      group = (group << 8) | byte;
    }
    // One digit more than bytes; the rest of the four stay "=".
    for (std::size_t k = 0; k <= count; ++k) {
      text[out + k] = kAlphabet[(group >> (18 - 6 * k)) & 0x3Fu];
    }
    out += 4;
  }
  return text;
}

}  // namespace quorin::platform
