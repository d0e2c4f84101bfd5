// Minisign signatures of the installers: the updater's public key, the signature the feed
// carries, and its verification. The file itself ("Ed", legacy) or its BLAKE2b-512 ("ED") is
// signed with Ed25519; the global signature covers that signature and the trusted comment, whose
// "version:" field names the version the installer was signed for.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

inline constexpr std::size_t kMinisignKeyIdBytes = 8;
inline constexpr std::size_t kMinisignPrehashBytes = 64;

struct MinisignKey {
  std::array<unsigned char, kMinisignKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
};

// The configured key: the Base64 of a minisign public-key file (updater_key_shape.h).
std::optional<MinisignKey> decode_updater_key(std::string_view text);

enum class MinisignAlgorithm {
  legacy,     // "Ed": the file's own bytes are signed
  prehashed,  // "ED": the file's BLAKE2b-512 is signed
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed;
  std::array<unsigned char, kMinisignKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Reads the feed's `signature`: the Base64 (original alphabet) of the four-line signature text.
// Text that is not Base64 or not UTF-8 is an error of the feed; every other refusal is a
// signature error.
Result<MinisignSignature, UpdaterError> read_minisign_signature(std::string_view feed_text);

// BLAKE2b-512 of a file that arrives in chunks, for the "ED" form.
class MinisignPrehash {
 public:
  MinisignPrehash();
  void update(std::span<const unsigned char> chunk);
  std::array<unsigned char, kMinisignPrehashBytes> finish();

 private:
  crypto_generichash_state state_{};
};

// In this order: the key id, the signature over `signed_bytes` (the file for "Ed", its prehash
// for "ED"), the global signature, and only then the version named by the trusted comment's
// first "version:" field, which must be the offered version (leading "v"s dropped, build
// metadata compared too). With `require_signed_version`, a comment without one is refused.
Result<void, UpdaterError> verify_minisign(const MinisignKey& key,
                                           const MinisignSignature& signature,
                                           std::span<const unsigned char> signed_bytes,
                                           std::string_view offered_version,
                                           bool require_signed_version);

// The version text with its leading "v"s dropped.
std::string_view without_v_prefix(std::string_view version);

}  // namespace quorin::updates
