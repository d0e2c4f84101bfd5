#include "quorin/games/base64.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "sodium_init.h"

namespace quorin::games {
namespace {

constexpr std::int8_t kNotADigit = -1;

// The value of each byte as a digit of the standard alphabet. libsodium's own decoder is not
// used: Debian's 1.0.18 reads every byte from 0x80 up as '/'.
constexpr std::array<std::int8_t, 256> digit_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(kNotADigit);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < 64; ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> kDigitValues = digit_values();

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Padding only at the very end: one "=" after three digits, or two after two.
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  const std::size_t digits = text.size() - padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::int8_t value = kDigitValues[static_cast<unsigned char>(text[i])];
    if (value == kNotADigit) return std::nullopt;  // "=" before the end, too
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFFu));
    }
  }
  // The bits left over from the last digit (2 or 4 with padding) must be zero.
  if ((bits & ((1u << bit_count) - 1u)) != 0) return std::nullopt;
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  ensure_sodium();
  const std::size_t encoded_length =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(encoded_length, '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(encoded_length - 1);  // the terminating NUL
  return text;
}

}  // namespace quorin::games
