/*
 * Reads a comma-separated text of base64 public keys into the list that envelopes are verified
 * against. Each piece is trimmed of Unicode blanks, decoded, checked for length and for being a
 * curve point, and then given an id computed from its own bytes. One bad piece fails the whole
 * text, so a caller never gets a partial list.
 */
#include "quorin/games/trusted_key.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "quorin/games/ed25519.h"
#include "quorin/platform/base64.h"
#include "sodium_init.h"

namespace quorin::games {
namespace {

constexpr std::string_view kNotBase64 = "a pack key is not base64";
constexpr std::string_view kNot32Bytes = "a pack key is not 32 bytes";
constexpr std::string_view kNotEd25519 = "a pack key is not an Ed25519 key";

// The Unicode White_Space characters.
bool is_unicode_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 character that fills `bytes` exactly; none for anything else.
std::optional<char32_t> decode_one_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else {
    // A stray continuation byte used as a lead also ends here, which `blank_length` relies on when
    // it tries too short a tail.
    return std::nullopt;  // no blank needs four bytes
  }
  if (bytes.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Overlong forms are refused: C0 A0 would decode to 0x20, a space, but two bytes must encode at
  // least 0x80.
  if ((length == 2 && value < 0x80) || (length == 3 && value < 0x800)) return std::nullopt;
  return value;
}

// The length in bytes of the blank that `text` starts with (or ends with); 0 when there is none.
std::size_t blank_length(std::string_view text, bool at_end) {
  // Lengths are tried from the shortest. For text ending in E3 80 80, the tails 80 and 80 80 do
  // not decode, and the three bytes give 0x3000, a blank, so the result is 3.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const auto c =
        decode_one_utf8(at_end ? text.substr(text.size() - length) : text.substr(0, length));
    if (c && is_unicode_blank(*c)) return length;
  }
  return 0;
}

std::string_view trim_unicode_blanks(std::string_view text) {
  while (const std::size_t length = blank_length(text, false)) text.remove_prefix(length);
  while (const std::size_t length = blank_length(text, true)) text.remove_suffix(length);
  return text;
}

}  // namespace

// The id is the first 8 bytes of the key's SHA-256 as 16 lowercase hex digits. It must match an
// envelope's key member exactly, so changing its length or case would stop existing envelopes from
// finding their key.
std::string pack_key_id(std::span<const unsigned char, kPackKeyBytes> public_key) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, public_key.data(), public_key.size());
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(16);
  for (std::size_t i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0x0F]);
  }
  return id;
}

Result<std::vector<TrustedKey>, std::string> parse_pack_keys(std::string_view key_text) {
  std::vector<TrustedKey> keys;
  for (;;) {
    const std::size_t comma = key_text.find(',');
    // Without a comma, `comma` is npos and `substr` takes all that is left, so the last piece
    // needs no case of its own.
    const std::string_view piece = trim_unicode_blanks(key_text.substr(0, comma));
    // Empty pieces are skipped: "A,,B," holds two keys, and a blank text gives an empty list, not
    // an error.
    if (!piece.empty()) {
      const std::optional<std::string> bytes = platform::decode_base64(piece);
      if (!bytes) return unexpected(std::string(kNotBase64));
      // This must come before the copy below, which writes as many bytes as were decoded into a
      // fixed-size array.
      if (bytes->size() != kPackKeyBytes) return unexpected(std::string(kNot32Bytes));
      TrustedKey key;
      std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
      if (!decodes_to_ed25519_point(key.public_key)) return unexpected(std::string(kNotEd25519));
      key.key_id = pack_key_id(key.public_key);
      keys.push_back(std::move(key));
    }
    if (comma == std::string_view::npos) break;
    key_text.remove_prefix(comma + 1);
  }
  return keys;
}

}  // namespace quorin::games
