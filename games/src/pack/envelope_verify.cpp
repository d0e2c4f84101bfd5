#include <sodium.h>

#include <algorithm>

#include "quorin/games/base64.h"
#include "quorin/games/envelope.h"
#include "sodium_init.h"

namespace quorin::games {
namespace {

Rejection signature_rejection(std::string detail) {
  return Rejection{RejectionKind::signature, std::move(detail)};
}

}  // namespace

Result<Manifest, Rejection> verify_envelope(std::span<const TrustedKey> keys,
                                            const Envelope& envelope) {
  // Nothing of the envelope is looked at before its key is known.
  const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& candidate) {
    return candidate.key_id == envelope.key;
  });
  if (key == keys.end()) {
    return unexpected(signature_rejection("signed with a key this app does not trust"));
  }
  const std::optional<std::string> manifest_bytes = decode_base64_strict(envelope.manifest);
  if (!manifest_bytes) return unexpected(signature_rejection("manifest is not base64"));
  const std::optional<std::string> signature = decode_base64_strict(envelope.signature);
  if (!signature || signature->size() != crypto_sign_BYTES) {
    return unexpected(signature_rejection("signature is malformed"));
  }
  // libsodium's verification is the strict one: canonical S, R and A not of small order, A
  // canonical, and R compared byte for byte with the encoding of [S]B - [k]A.
  ensure_sodium();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(manifest_bytes->data()),
                                  manifest_bytes->size(), key->public_key.data()) != 0) {
    return unexpected(signature_rejection("manifest does not match its signature"));
  }
  Result<Manifest, std::string> manifest = parse_manifest(*manifest_bytes);
  if (!manifest) {
    return unexpected(Rejection{RejectionKind::incompatible,
                                "manifest not understood (" + manifest.error() + ")"});
  }
  return std::move(manifest).value();
}

}  // namespace quorin::games
