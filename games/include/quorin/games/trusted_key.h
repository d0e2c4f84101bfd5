// The trusted pack keys: the Ed25519 public keys whose signatures make a pack's manifest
// believable, each named by its key id.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/result.h"

namespace quorin::games {

inline constexpr std::size_t kPackKeyBytes = 32;

struct TrustedKey {
  std::string key_id;  // 16 lower-case hexadecimal characters
  // The key bytes; only bytes that decode to a point of the curve are ever admitted.
  std::array<unsigned char, kPackKeyBytes> public_key{};

  friend bool operator==(const TrustedKey&, const TrustedKey&) = default;
};

// Parses the comma-separated Base64 key text of the build. Pieces are trimmed of Unicode blanks
// and empty pieces are skipped, so an empty text gives an empty list. The first bad piece ends
// the parse with its message ("a pack key is not base64", "... not 32 bytes",
// "... not an Ed25519 key"); no list is given then.
Result<std::vector<TrustedKey>, std::string> parse_pack_keys(std::string_view key_text);

// The first 16 lower-case hexadecimal characters of the SHA-256 of the key bytes.
std::string pack_key_id(std::span<const unsigned char, kPackKeyBytes> public_key);

}  // namespace quorin::games
