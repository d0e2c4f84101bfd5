/*
 * Turns a seed and a key id into minisign texts and builds the update feed that carries them.
 * release_key decodes the two strings into a ReleaseKey, and the Ed25519 pair is derived from its
 * seed again for each signature text or public key text. Signing from memory and from disk both
 * end in assemble, which signs the bytes or their BLAKE2b digest, then signs that signature
 * together with the trusted comment. release_feed copies its signature as given, so a caller
 * passes the signature text through base64 first.
 */
#include "release_signing.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace quorin::releasesign {
namespace {

// libsodium must be initialised before its other calls, so the entry points that reach it come
// through here first. The once_flag lets several threads arrive together; a negative result means
// the library is unusable, and the process stops.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// A file that cannot be opened gives an empty text, which release_key then refuses because it
// decodes to zero bytes. Only the end is trimmed: leading blanks stay and make the decoding fail.
std::string trimmed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// The seed fixes the pair: the same 32 bytes give the same public and secret key each time, so
// ReleaseKey needs to hold nothing but the seed and the id.
KeyPair key_pair(const ReleaseKey& key) {
  ensure_sodium();
  KeyPair pair;
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), key.seed.data());
  return pair;
}

std::array<unsigned char, crypto_sign_BYTES> sign(const KeyPair& pair, std::string_view bytes) {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // The length output is null because a detached Ed25519 signature has the fixed size of the
  // array, 64 bytes.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       pair.secret_key.data());
  return signature;
}

// The size is passed along because keys, ids and signatures are raw bytes: a zero byte among them
// must not end the text.
std::string as_text(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The text around a signature of `signed_bytes` (the file, or its prehash).
std::string assemble(const ReleaseKey& key, std::string_view signed_bytes, const SignSpec& spec) {
  const KeyPair pair = key_pair(key);
  const auto signature = sign(pair, signed_bytes);
  std::string line = spec.form == SignedForm::prehashed ? "ED" : "Ed";
  // Another id changes just the eight bytes written into the text; the signature still comes from
  // the key's own seed.
  const auto& id = spec.key_id ? *spec.key_id : key.key_id;
  // The decoded line is 2 bytes of algorithm, 8 of key id and 64 of signature: 74 bytes, or 100
  // Base64 characters.
  line += as_text(id.data(), id.size());
  line += as_text(signature.data(), signature.size());
  // The global signature covers the 64 raw signature bytes followed by the comment, without its
  // "trusted comment: " label. It ties the comment to this one signature.
  auto global = sign(pair, as_text(signature.data(), signature.size()) + spec.trusted_comment);
  // The flip comes after both signatures are made, so the file's own signature stays valid and
  // just the check of the trusted comment fails.
  if (spec.break_global_signature) global[0] ^= 0x01;
  return "untrusted comment: " + spec.untrusted_comment + "\n" + base64(line) +
         "\ntrusted comment: " + spec.trusted_comment + "\n" +
         base64(as_text(global.data(), global.size())) + "\n";
}

// Unkeyed BLAKE2b at its full 64 bytes, the same digest that signature_text_of_file builds piece
// by piece. The two must agree for both routes to give the same signature.
std::string prehash(std::string_view file) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  return as_text(digest.data(), digest.size());
}

}  // namespace

std::optional<ReleaseKey> release_key(std::string_view seed_base64, std::string_view key_id_hex) {
  ensure_sodium();
  ReleaseKey key;
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at a foreign character without reporting an error.
  // The length check therefore catches a short seed and the end check catches trailing text.
  if (sodium_base642bin(key.seed.data(), key.seed.size(), seed_base64.data(), seed_base64.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != key.seed.size() || end != seed_base64.data() + seed_base64.size()) {
    return std::nullopt;
  }
  // Same three checks as for the seed: 16 digits must fill the 8 bytes exactly and nothing may
  // follow them.
  if (sodium_hex2bin(key.key_id.data(), key.key_id.size(), key_id_hex.data(), key_id_hex.size(),
                     nullptr, &length, &end) != 0 ||
      length != key.key_id.size() || end != key_id_hex.data() + key_id_hex.size()) {
    return std::nullopt;
  }
  return key;
}

std::optional<ReleaseKey> load_release_key(const std::filesystem::path& seed_file,
                                           const std::filesystem::path& key_id_file) {
  return release_key(trimmed_file(seed_file), trimmed_file(key_id_file));
}

std::optional<ReleaseKey> test_release_key(const std::filesystem::path& source_root) {
  return load_release_key(source_root / "tests/keys/updater-test.seed",
                          source_root / "tests/keys/updater-test.keyid");
}

std::string public_key_text(const ReleaseKey& key) {
  const KeyPair pair = key_pair(key);
  std::string id_text;
  // minisign shows the id as a little-endian number, so the bytes are printed from last to first:
  // stored 01 02 03 04 05 06 07 08 reads 0807060504030201.
  for (std::size_t i = key.key_id.size(); i-- > 0;) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    id_text.push_back(kDigits[key.key_id[i] >> 4]);
    id_text.push_back(kDigits[key.key_id[i] & 0x0F]);
  }
  const std::string file = "untrusted comment: minisign public key: " + id_text + "\n" +
                           base64("Ed" + as_text(key.key_id.data(), key.key_id.size()) +
                                  as_text(pair.public_key.data(), pair.public_key.size())) +
                           "\n";
  // The whole two-line file is encoded again: 57 bytes of comment line and 57 of key line make 114
  // bytes, hence 152 characters.
  std::string text = base64(file);
  while (text.ends_with('=')) text.pop_back();
  return text;
}

std::string release_comment(std::int64_t timestamp, std::string_view file,
                            std::string_view version) {
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) +
         "\tversion:" + std::string(version);
}

std::string signature_text(const ReleaseKey& key, std::string_view file, const SignSpec& spec) {
  ensure_sodium();
  return assemble(key, spec.form == SignedForm::prehashed ? prehash(file) : std::string(file),
                  spec);
}

std::optional<std::string> signature_text_of_file(const ReleaseKey& key,
                                                  const std::filesystem::path& file,
                                                  const SignSpec& spec) {
  ensure_sodium();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The legacy form signs the contents themselves, so the whole file has to be in memory.
  if (spec.form == SignedForm::legacy) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return assemble(key, bytes, spec);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 20);
  // The last read comes up short and ends the loop, but its bytes are hashed first through gcount.
  // A file of 2.5 MiB goes in as 1, 1 and 0.5 MiB.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end of the file sets eof and fail, which is normal here; bad means a real read
  // error, and a digest of part of the file must not be signed.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return assemble(key, as_text(digest.data(), digest.size()), spec);
}

std::string base64(std::string_view bytes) {
  ensure_sodium();
  // The macro counts the terminating NUL: 3 bytes need 5 characters of room and leave a text of 4.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the terminating NUL
  return text;
}

nlohmann::ordered_json release_feed(const FeedSpec& spec) {
  // The ordered type keeps members in the order they are added. Notes and date are left out
  // altogether when not given, instead of appearing as null.
  nlohmann::ordered_json feed;
  feed["version"] = spec.version;
  if (spec.notes) feed["notes"] = *spec.notes;
  if (spec.pub_date) feed["pub_date"] = *spec.pub_date;
  feed["platforms"][spec.platform] = {{"url", spec.url}, {"signature", spec.signature}};
  return feed;
}

}  // namespace quorin::releasesign
