#include "quorin/games/ed25519.h"

#include <sodium.h>

#include <algorithm>

#include "sodium_init.h"

namespace quorin::games {

// p = 2^255 - 19, little-endian: ed ff ... ff 7f. y is the key with the sign bit cleared. The
// last test, that x exists for y, is libsodium's point addition, which decodes both operands.
bool decodes_to_ed25519_point(std::span<const unsigned char, kEd25519PublicKeyBytes> key) {
  const bool sign = (key[31] & 0x80) != 0;
  const bool top_all_ones =
      std::all_of(key.begin() + 1, key.begin() + 31, [](unsigned char b) { return b == 0xFF; }) &&
      (key[31] & 0x7F) == 0x7F;
  if (top_all_ones && key[0] >= 0xED) return false;  // y >= p
  // x = 0 only for y = 1 and y = p - 1; its sign bit must then be clear.
  const bool y_is_one =
      key[0] == 0x01 &&
      std::all_of(key.begin() + 1, key.begin() + 31, [](unsigned char b) { return b == 0; }) &&
      (key[31] & 0x7F) == 0;
  const bool y_is_minus_one = top_all_ones && key[0] == 0xEC;
  if (sign && (y_is_one || y_is_minus_one)) return false;

  ensure_sodium();
  unsigned char base_point[crypto_core_ed25519_BYTES] = {0x58};
  for (std::size_t i = 1; i < sizeof base_point; ++i) base_point[i] = 0x66;
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), base_point) == 0;
}

bool verify_ed25519_strict(std::span<const unsigned char, kEd25519PublicKeyBytes> public_key,
                           std::span<const unsigned char> message,
                           std::span<const unsigned char, kEd25519SignatureBytes> signature) {
  if (!decodes_to_ed25519_point(public_key)) return false;
  // libsodium's verification is the strict one: canonical S, R and A not of small order, A
  // canonical, and R compared byte for byte with the encoding of [S]B - [k]A.
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace quorin::games
