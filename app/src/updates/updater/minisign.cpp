/*
 * Turns the text of a release signature into a parsed minisign signature and checks an installer
 * and its offered version against it with the updater's key. Reading only establishes the form, so
 * nothing in a MinisignSignature counts until verify_minisign has accepted it. For the prehashed
 * form the bytes to verify are a digest, which MinisignPrehash gathers chunk by chunk; the legacy
 * form signs the message itself. Failures come back as UpdaterError values, except that a
 * libsodium that cannot start ends the process.
 */
#include "updates/updater/minisign.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/semantic_version.h"
#include "quorin/games/ed25519.h"
#include "quorin/platform/base64.h"
#include "quorin/platform/utf8.h"
#include "updates/updater/updater_key_shape.h"

namespace quorin::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
// Decoded layout: two bytes of algorithm tag, the key id, then the Ed25519 signature. The copies
// below rely on these offsets.
constexpr std::size_t kSignatureLineBytes = 2 + kMinisignKeyIdBytes + crypto_sign_BYTES;

// sodium_init answers 1 when the library is already initialised, so only a negative result is a
// failure.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

UpdaterError signature_error(std::string text) {
  return updater_error(UpdaterErrorKind::signature, std::move(text));
}

// The four lines, each without its "\n" or "\r\n"; a final line break is optional.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A text ending in "\n" is empty after its fourth line, so the loop stops at four; one more
  // blank line would count as a fifth and be refused.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 4) return std::nullopt;
  return lines;
}

// Walks from the last byte to the first: {0x01, 0xAB} gives "AB01".
template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // minisign shows the key id as the little-endian number it stores.
  for (std::size_t i = N; i-- > 0;) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// The first tab-separated field that begins "version:", without that prefix.
std::optional<std::string_view> signed_version(std::string_view comment) {
  for (;;) {
    // With no tab left, substr takes the whole rest, so the last field is tested before the search
    // gives up. "file:a\tversion:1.2.0" gives "1.2.0".
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

// Both signatures of a minisign file go through the program's one strict Ed25519 verifier.
bool signed_by(const MinisignKey& key, std::span<const unsigned char> message,
               const std::array<unsigned char, crypto_sign_BYTES>& signature) {
  return games::verify_ed25519_strict(key.public_key, message, signature);
}

// Equal as versions, build metadata included.
bool same_version(std::string_view a, std::string_view b) {
  // A version that does not parse on either side equals nothing, not even the same text.
  auto first = framework::SemanticVersion::parse(without_v_prefix(a));
  auto second = framework::SemanticVersion::parse(without_v_prefix(b));
  return first && second && *first == *second && first->build == second->build;
}

}  // namespace

// Takes off every leading lower-case "v" ("vv1.2.0" gives "1.2.0"). The result points into the
// caller's text and must not outlive it.
std::string_view without_v_prefix(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

std::optional<MinisignKey> decode_updater_key(std::string_view text) {
  const auto key = updater_key::key_line_of(text);
  if (!key) return std::nullopt;
  MinisignKey decoded;
  // The first two bytes are the algorithm tag; the key id and the public key follow it.
  std::copy_n(key->begin() + 2, kMinisignKeyIdBytes, decoded.key_id.begin());
  std::copy_n(key->begin() + 2 + kMinisignKeyIdBytes, decoded.public_key.size(),
              decoded.public_key.begin());
  return decoded;
}

// Base64 is undone twice: once for the whole file, then for its second and fourth lines.
Result<MinisignSignature, UpdaterError> read_minisign_signature(std::string_view feed_text) {
  const std::optional<std::string> text = platform::decode_base64(feed_text);
  if (!text) {
    return unexpected(
        updater_error(UpdaterErrorKind::other, "the release signature is not Base64"));
  }
  const std::string_view file = *text;
  if (!platform::is_utf8(file)) {
    return unexpected(
        updater_error(UpdaterErrorKind::other, "the release signature is not UTF-8 text"));
  }
  const auto lines = split_lines(file);
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) ||
      !(*lines)[2].starts_with(kTrustedPrefix)) {
    return unexpected(signature_error("the signature is not a minisign signature"));
  }
  const std::optional<std::string> signature_line = platform::decode_base64((*lines)[1]);
  const std::optional<std::string> global_line = platform::decode_base64((*lines)[3]);
  // The exact lengths are checked here because the copies below read fixed offsets without looking
  // at the size again.
  if (!signature_line || signature_line->size() != kSignatureLineBytes || !global_line ||
      global_line->size() != crypto_sign_BYTES) {
    return unexpected(signature_error("the signature is not a minisign signature"));
  }
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    signature.algorithm = MinisignAlgorithm::prehashed;
  } else if (algorithm == "Ed") {
    signature.algorithm = MinisignAlgorithm::legacy;
  } else {
    return unexpected(signature_error("the signature uses an unknown algorithm"));
  }
  std::copy_n(signature_line->begin() + 2, kMinisignKeyIdBytes, signature.key_id.begin());
  std::copy_n(signature_line->begin() + 2 + kMinisignKeyIdBytes, crypto_sign_BYTES,
              signature.signature.begin());
  // Kept byte for byte, without prefix or line ending: the global signature covers exactly these
  // bytes, and any trimming would make it fail.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  std::copy(global_line->begin(), global_line->end(), signature.global_signature.begin());
  return signature;
}

MinisignPrehash::MinisignPrehash() {
  ensure_sodium();
  // No key, and the same output length as in finish(); both lengths must agree.
  crypto_generichash_init(&state_, nullptr, 0, kMinisignPrehashBytes);
}

void MinisignPrehash::update(std::span<const unsigned char> chunk) {
  crypto_generichash_update(&state_, chunk.data(), chunk.size());
}

// Ends the hash state: call it once, with no update after it.
std::array<unsigned char, kMinisignPrehashBytes> MinisignPrehash::finish() {
  std::array<unsigned char, kMinisignPrehashBytes> digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

// The signature's algorithm is not looked at here, so the caller must pass the matching bytes: the
// BLAKE2b digest for prehashed, the whole installer for legacy.
Result<void, UpdaterError> verify_minisign(const MinisignKey& key,
                                           const MinisignSignature& signature,
                                           std::span<const unsigned char> signed_bytes,
                                           std::string_view offered_version,
                                           bool require_signed_version) {
  if (signature.key_id != key.key_id) {
    return unexpected(signature_error("the installer is signed with another key (key id " +
                                      hex(signature.key_id) + ")"));
  }
  if (!signed_by(key, signed_bytes, signature.signature)) {
    return unexpected(signature_error("the installer does not match its signature"));
  }
  // The global signature is made over the signature followed by the trusted comment, which ties
  // the comment to this one signature. It is checked before the version is read, since the comment
  // proves nothing until then.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!signed_by(key, global, signature.global_signature)) {
    return unexpected(signature_error("the signature's trusted comment does not match it"));
  }
  const auto version = signed_version(signature.trusted_comment);
  if (!version) {
    // Only a missing version can be let through; one that is named must match even when none is
    // required.
    if (!require_signed_version) return {};
    return unexpected(signature_error("the signature names no version"));
  }
  if (!same_version(*version, offered_version)) {
    return unexpected(signature_error("the installer is signed for version " +
                                      std::string(*version) + ", not " +
                                      std::string(offered_version)));
  }
  return {};
}

}  // namespace quorin::updates
