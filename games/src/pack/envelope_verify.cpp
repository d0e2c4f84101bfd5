
/*
 * Turns an envelope into a `Manifest` only after its signature has been checked against a known
 * key. The key id selects the key, both base64 members are decoded, the signature is checked over
 * the decoded manifest bytes, and those same bytes are then parsed. Failures up to the signature
 * check are of kind `signature`; a signed manifest that cannot be parsed is `incompatible`.
 */
#include <algorithm>
#include <span>

#include "quorin/games/ed25519.h"
#include "quorin/games/envelope.h"
#include "quorin/platform/base64.h"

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
  const std::optional<std::string> manifest_bytes = platform::decode_base64(envelope.manifest);
  if (!manifest_bytes) return unexpected(signature_rejection("manifest is not base64"));
  const std::optional<std::string> signature = platform::decode_base64(envelope.signature);
  // The exact size matters beyond the message: the fixed-size span built below reads
  // `kEd25519SignatureBytes` bytes from this string, so a shorter one would be read past its end.
  if (!signature || signature->size() != kEd25519SignatureBytes) {
    return unexpected(signature_rejection("signature is malformed"));
  }
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature->data());
  const auto* message = reinterpret_cast<const unsigned char*>(manifest_bytes->data());
  if (!verify_ed25519_strict(key->public_key, std::span(message, manifest_bytes->size()),
                             std::span<const unsigned char, kEd25519SignatureBytes>(
                                 signature_bytes, kEd25519SignatureBytes))) {
    return unexpected(signature_rejection("manifest does not match its signature"));
  }
  // Parsing the decoded bytes, not a rewritten copy, keeps what is read identical to what was
  // signed.
  Result<Manifest, std::string> manifest = parse_manifest(*manifest_bytes);
  // The reader's message may quote a member's name of any length.
  if (!manifest) {
    return unexpected(Rejection{RejectionKind::incompatible,
                                "manifest not understood (" + excerpt(manifest.error()) + ")"});
  }
  return std::move(manifest).value();
}

}  // namespace quorin::games
