// Signing releases for the self-update, shared by tools/releasesign and the tests: minisign
// signatures ("ED" over the file's BLAKE2b-512, or legacy "Ed" over the file itself) made with a
// seed and a key id, the Base64 the feed carries, and the feed itself. Built on libsodium alone,
// without the updater's own code, so that a fault there cannot hide in the fixtures; each part
// can be spoiled on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::releasesign {

struct ReleaseKey {
  std::array<unsigned char, 32> seed{};
  std::array<unsigned char, 8> key_id{};  // as stored in the key, not as minisign shows it
};

// The key of a seed (Base64 of 32 bytes) and a key id (16 hexadecimal digits, as stored); none
// when either is malformed.
std::optional<ReleaseKey> release_key(std::string_view seed_base64, std::string_view key_id_hex);
// Reads a seed file and a key id file (their texts trimmed).
std::optional<ReleaseKey> load_release_key(const std::filesystem::path& seed_file,
                                           const std::filesystem::path& key_id_file);
// tests/keys/updater-test.seed with tests/keys/updater-test.keyid under `source_root`.
std::optional<ReleaseKey> test_release_key(const std::filesystem::path& source_root);

// Base64 (152 characters) of the minisign public-key file of the key, as the build takes it.
std::string public_key_text(const ReleaseKey& key);

enum class SignedForm {
  prehashed,  // "ED"
  legacy,     // "Ed"
};

struct SignSpec {
  SignedForm form = SignedForm::prehashed;
  std::string trusted_comment;
  std::string untrusted_comment = "signature from quorin releasesign secret key";
  std::optional<std::array<unsigned char, 8>> key_id;  // another id than the key's own
  bool break_global_signature = false;                 // one bit of the global signature flipped
};

// "timestamp:{t}\tfile:{name}\tversion:{v}".
std::string release_comment(std::int64_t timestamp, std::string_view file,
                            std::string_view version);

// The four-line minisign signature text of `file`.
std::string signature_text(const ReleaseKey& key, std::string_view file, const SignSpec& spec);
// The same for a file on disk, read in pieces for the prehashed form; none when it cannot be read.
std::optional<std::string> signature_text_of_file(const ReleaseKey& key,
                                                  const std::filesystem::path& file,
                                                  const SignSpec& spec);

// Standard Base64 with padding: the form the feed's `signature` takes.
std::string base64(std::string_view bytes);

struct FeedSpec {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string platform = "linux-x86_64";
  std::string url;
  std::string signature;  // the feed's Base64 form
};

// {"version", "notes"?, "pub_date"?, "platforms": {platform: {"url", "signature"}}}.
nlohmann::ordered_json release_feed(const FeedSpec& spec);

}  // namespace quorin::releasesign
