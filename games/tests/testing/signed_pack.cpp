/*
 * Builds a pack, a manifest that describes its bytes, and an envelope that signs the manifest's
 * exact text. make_signed_pack() runs these steps in order, since each one consumes the bytes of
 * the one before, and write_signed_pack() puts the result on disk. Keys are read from the source
 * tree by name. Setup failures such as a missing key abort the process instead of returning an
 * error.
 */
#include "testing/signed_pack.h"

#include <sodium.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "testing/temp_folder.h"

namespace quorin::testing {
namespace {

std::string decode_base64(std::string_view text) {
  // Decoded bytes are never more than the Base64 characters, so the text's length is room enough;
  // the resize below cuts to the real length.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // Blanks and line ends are skipped, so a key file may end in a newline. With no end pointer
  // given, libsodium also fails on text left unparsed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    std::abort();
  }
  bytes.resize(length);
  return bytes;
}

std::string key_file(std::string_view key_name, std::string_view extension) {
  const std::filesystem::path path = std::filesystem::path(QUORIN_SOURCE_DIR) / "tests" / "keys" /
                                     (std::string(key_name) + std::string(extension));
  const std::string text = read_file(path);
  if (text.empty()) std::abort();  // a test key that is not there is a broken checkout
  return text;
}

void put_u32(std::string& bytes, std::uint32_t value) {
  // Lowest byte first: 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string make_godot_pack(const GodotPackSpec& spec) {
  std::string bytes = spec.magic;
  put_u32(bytes, spec.format);
  put_u32(bytes, spec.major);
  put_u32(bytes, spec.minor);
  put_u32(bytes, spec.patch);
  bytes += spec.payload;
  const auto size = static_cast<std::size_t>(spec.size);
  // The filler depends only on the position, so equal specs give equal bytes: index 20 gives 140 %
  // 26 = 10, the letter k.
  for (std::size_t i = bytes.size(); i < size; ++i) {
    bytes.push_back(static_cast<char>('a' + (i * 7) % 26));
  }
  // Matters only when header and payload are already longer than size: a size of 10 keeps the
  // magic, the format and two bytes of major.
  bytes.resize(size);
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  // sodium_init() answers 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

games::Manifest manifest_for(std::string_view pack_bytes, std::uint64_t version, std::string file) {
  games::Manifest manifest;
  manifest.format = 1;
  manifest.game = "room";
  manifest.version = version;
  manifest.label = "Room";
  manifest.engine = "4.7";
  manifest.contract = 1;
  manifest.file = std::move(file);
  // Size and digest come from the bytes given, so the pack must be final before this call.
  manifest.size = pack_bytes.size();
  manifest.sha256 = sha256_hex(pack_bytes);
  return manifest;
}

std::string manifest_json(const games::Manifest& manifest) {
  nlohmann::ordered_json object;
  object["format"] = manifest.format;
  object["game"] = manifest.game;
  object["version"] = manifest.version;
  object["label"] = manifest.label;
  object["engine"] = manifest.engine;
  object["contract"] = manifest.contract;
  object["file"] = manifest.file;
  object["size"] = manifest.size;
  object["sha256"] = manifest.sha256;
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // would throw, so a test can use a broken label.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string test_key_seed(std::string_view key_name) {
  return decode_base64(key_file(key_name, ".seed"));
}

std::string test_public_key(std::string_view key_name) {
  return decode_base64(key_file(key_name, ".pub"));
}

std::string test_public_key_base64(std::string_view key_name) {
  return base64(test_public_key(key_name));
}

std::string test_key_id(std::string_view key_name) {
  // The id is the first 16 hex digits, 8 bytes, of the SHA-256 of the raw public key.
  // sign_manifest_with_seed() computes it the same way, and the two must stay alike.
  return sha256_hex(test_public_key(key_name)).substr(0, 16);
}

games::Envelope sign_manifest_with_seed(std::string_view manifest_bytes, std::string_view seed) {
  if (sodium_init() < 0 || seed.size() != crypto_sign_SEEDBYTES) std::abort();
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  // The same seed gives the same key pair, so the public key in the envelope's id is derived here
  // and the .pub file is not read.
  crypto_sign_seed_keypair(public_key, secret_key,
                           reinterpret_cast<const unsigned char*>(seed.data()));
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr,
                       reinterpret_cast<const unsigned char*>(manifest_bytes.data()),
                       manifest_bytes.size(), secret_key);
  sodium_memzero(secret_key, sizeof secret_key);
  const std::string key(reinterpret_cast<const char*>(public_key), sizeof public_key);
  return games::Envelope{
      base64(manifest_bytes), sha256_hex(key).substr(0, 16),
      base64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature))};
}

games::Envelope sign_manifest(std::string_view manifest_bytes, std::string_view key_name) {
  return sign_manifest_with_seed(manifest_bytes, test_key_seed(key_name));
}

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  // The encoded length counts a terminating NUL: 3 bytes need 5 characters here and leave 4 after
  // the pop.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::string envelope_json(const games::Envelope& envelope) {
  nlohmann::ordered_json object;
  object["manifest"] = envelope.manifest;
  object["key"] = envelope.key;
  object["signature"] = envelope.signature;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SignedPack make_signed_pack(const SignedPackOptions& options) {
  SignedPack pack;
  pack.pack_bytes = make_godot_pack(options.pack);
  pack.manifest = manifest_for(pack.pack_bytes, options.version, options.file);
  pack.manifest.label = options.label;
  // Runs after size and digest are filled in and before the text is made, so an edit stays in the
  // manifest and still gets a valid signature.
  if (options.edit_manifest) options.edit_manifest(pack.manifest);
  pack.manifest_text = manifest_json(pack.manifest);
  pack.envelope = sign_manifest(pack.manifest_text, options.key);
  pack.envelope_text = envelope_json(pack.envelope);
  if (!options.array_envelope_bytes) return pack;

  // ["<manifest>","<key>","<signature>"]: the key id and the signature keep their lengths, and
  // every three manifest bytes take four Base64 characters.
  const std::size_t size = *options.array_envelope_bytes;
  // The 10 is two brackets, six quotes and two commas. With a 16-character key id and an
  // 88-character signature the frame is 114.
  const std::size_t frame = 10 + pack.envelope.key.size() + pack.envelope.signature.size();
  if (size < frame) std::abort();
  // Whole groups only, so the Base64 needs no padding: size 1000 leaves 886, which is 221 groups,
  // or 663 manifest bytes in 884 characters.
  const std::size_t manifest_bytes = (size - frame) / 4 * 3;
  if (manifest_bytes < pack.manifest_text.size()) std::abort();
  pack.manifest_text.resize(manifest_bytes, ' ');
  // The added blanks are part of the signed bytes, so the first signature no longer fits and the
  // manifest is signed again.
  pack.envelope = sign_manifest(pack.manifest_text, options.key);
  pack.envelope_text = "[\"" + pack.envelope.manifest + "\",\"" + pack.envelope.key + "\",\"" +
                       pack.envelope.signature + "\"]";
  // Fills what the rounding left over, at most three blanks; in the example 114 + 884 = 998, so
  // two.
  pack.envelope_text.resize(size, ' ');
  return pack;
}

SignedPack write_signed_pack(const std::filesystem::path& folder,
                             const SignedPackOptions& options) {
  SignedPack pack = make_signed_pack(options);
  pack.folder = folder;
  pack.envelope_path = folder / "envelope.json";
  // Uses the name in the finished manifest, so a change by edit_manifest also moves the file.
  pack.pack_path = folder / pack.manifest.file;
  write_file(pack.envelope_path, pack.envelope_text);
  write_file(pack.pack_path, pack.pack_bytes);
  return pack;
}

}  // namespace quorin::testing
