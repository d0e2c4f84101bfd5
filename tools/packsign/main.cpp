// packsign: the signing helper for test and sample packs.
//
//   packsign sample-pack OUT [--size N] [--engine MAJOR.MINOR] [--payload TEXT]
//   packsign sign --seed SEEDFILE --pack PCK --version N [--game G] [--label L] [--engine E]
//                 [--contract C] [--format F] [--file NAME] [--size N] [--sha256 HEX]
//                 --out ENVELOPE
//   packsign sign-manifest --seed SEEDFILE --manifest MANIFEST --out ENVELOPE
//   packsign verify --envelope ENVELOPE --pack PCK
//
// `sign` builds the manifest from the pack's size and SHA-256 (each member can be overridden to
// make refused packs on purpose); `sign-manifest` signs a manifest file byte for byte.
// `verify` checks as the library does before it admits a pack: the envelope against the
// compiled trusted keys, the manifest against the player profile, then the pack file itself.
// Exit status: 0 done or verified, 1 refused, 2 usage or I/O error.
#include <openssl/evp.h>
#include <sodium.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorin/build_settings.h"
#include "quorin/games/envelope.h"
#include "quorin/games/file_byte_stream.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_file_check.h"
#include "quorin/games/rejection.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"

namespace {

using quorin::games::Envelope;
using quorin::games::Manifest;

// Returned through refused() alone, so a script can tell a pack that failed verification from a
// run that never reached a verdict.
constexpr int kRefused = 1;
// Shared by usage() and fail(): a wrong command line and a file that cannot be read or written end
// with the same status, and only the text on stderr tells them apart.
constexpr int kUsage = 2;

// Prints the problem followed by the whole synopsis, and returns the status so that callers can
// write `return usage(...)`. The "%.*s" with an explicit length is needed because a string_view
// need not end in a NUL.
int usage(std::string_view problem) {
  std::fprintf(
      stderr,
      "packsign: %.*s\n"
      "usage: packsign sample-pack OUT [--size N] [--engine MAJOR.MINOR] [--payload TEXT]\n"
      "       packsign sign --seed SEEDFILE --pack PCK --version N [--game G] [--label L]\n"
      "                     [--engine E] [--contract C] [--format F] [--file NAME]\n"
      "                     [--size N] [--sha256 HEX] --out ENVELOPE\n"
      "       packsign sign-manifest --seed SEEDFILE --manifest MANIFEST --out ENVELOPE\n"
      "       packsign verify --envelope ENVELOPE --pack PCK\n",
      static_cast<int>(problem.size()), problem.data());
  return kUsage;
}

// For failures after the command line was accepted: the same status as usage(), but without the
// synopsis, which would not help with an unreadable file.
int fail(std::string_view message) {
  std::fprintf(stderr, "packsign: %.*s\n", static_cast<int>(message.size()), message.data());
  return kUsage;
}

// "--name value" pairs after the subcommand (and its positional arguments).
class Options {
 public:
  // Takes the arguments in pairs and gives nullopt for a name without "--", a name outside
  // `known`, a repeated name or a last name with no value. `known` lists the names without their
  // dashes, and the callers look them up in the same form. No arguments at all give an empty
  // Options, so each subcommand has to check for its required options itself.
  static std::optional<Options> parse(std::span<char*> arguments,
                                      std::initializer_list<std::string_view> known) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view name = arguments[i];
      if (!name.starts_with("--") || i + 1 >= arguments.size()) return std::nullopt;
      bool is_known = false;
      for (std::string_view k : known) is_known = is_known || k == name.substr(2);
      if (!is_known || options.values_.contains(std::string(name.substr(2)))) return std::nullopt;
      // The increment consumes the value, so the loop's own step lands on the next name. The value
      // is taken as it stands, even if it begins with "--": "--label --x" stores "--x" under
      // "label".
      options.values_[std::string(name.substr(2))] = arguments[++i];
    }
    return options;
  }

  // Nullopt means the option was not given. An option given with an empty value comes back as an
  // empty string, so a caller's value_or default does not replace it.
  std::optional<std::string> get(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

template <class Integer>
std::optional<Integer> parse_integer(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number in range. from_chars stops at the first character it cannot
  // use and still reports success, so "12x" is caught only by comparing `end` with the end of the
  // text. Blanks before the digits, a leading "+" and values too large for Integer are refused by
  // from_chars itself.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Seeds and manifests are small; a manifest larger than an envelope could never be shipped.
constexpr std::size_t kMaxInputBytes = quorin::games::kMaxEnvelopeBytes;

// Returns the whole content, or nullopt with `error` set to the path and the system's reason.
// `error` is left alone on success, so callers test the result and not the text.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string& error) {
  auto bytes = quorin::platform::read_whole_file(path, kMaxInputBytes);
  if (!bytes) {
    error = path.string() + ": " + quorin::platform::os_error_text(bytes.error());
    return std::nullopt;
  }
  return std::move(bytes).value();
}

// Reports like read_file: false with `error` filled in, or true with `error` untouched.
bool write_file(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  auto written = quorin::platform::write_whole_file(path, bytes);
  if (!written) {
    error = path.string() + ": " + quorin::platform::os_error_text(written.error());
    return false;
  }
  return true;
}

std::string base64(std::span<const unsigned char> bytes) {
  // The macro's length counts a terminating NUL, which sodium_bin2base64 writes into the buffer.
  // For 32 bytes that is 44 characters plus one, and the pop_back below leaves the 44.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// A seed file holds the Base64 of a 32-byte Ed25519 seed, blanks around it allowed.
std::optional<std::array<unsigned char, crypto_sign_SEEDBYTES>> read_seed(
    const std::filesystem::path& path, std::string& error) {
  const std::optional<std::string> text = read_file(path, error);
  if (!text) return std::nullopt;
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t length = 0;
  // The set of ignored characters lets a seed file end in a newline. With no end pointer given,
  // any other stray character makes the decoding fail, as does data longer than the array. Shorter
  // data decodes without an error, so the length is compared as well; otherwise a 31-byte seed
  // would be used with a zero at its end.
  if (sodium_base642bin(seed.data(), seed.size(), text->data(), text->size(), " \t\r\n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != seed.size()) {
    error = path.string() + ": not the Base64 of a 32-byte seed";
    return std::nullopt;
  }
  return seed;
}

// Derives the key pair from the seed, signs the raw manifest bytes and packs the Base64 of those
// same bytes, the key's id and the signature into an envelope. The signature covers the bytes
// before Base64, so a change in the manifest's spacing alone would invalidate it. The bytes are
// copied into the envelope, so the caller's view need not outlive the call.
Envelope sign_bytes(std::string_view manifest_bytes,
                    const std::array<unsigned char, crypto_sign_SEEDBYTES>& seed) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  const auto* message = reinterpret_cast<const unsigned char*>(manifest_bytes.data());
  crypto_sign_detached(signature.data(), nullptr, message, manifest_bytes.size(),
                       secret_key.data());
  // The expanded secret key is needed for this one signature only, so it is wiped before the stack
  // frame is given up. A plain fill could be optimised away; sodium_memzero is not.
  sodium_memzero(secret_key.data(), secret_key.size());
  return Envelope{base64({message, manifest_bytes.size()}), quorin::games::pack_key_id(public_key),
                  base64(signature)};
}

// The size and SHA-256 of a file, read in one pass.
bool measure_pack(const std::filesystem::path& path, std::uint64_t& size, std::string& sha256,
                  std::string& error) {
  // The file is hashed in blocks of kPackReadSize, so memory use does not grow with the pack.
  // After a read error `size` may hold a partial count while `sha256` is unchanged; neither is to
  // be used when the result is false.
  auto file = quorin::platform::open_for_reading(path);
  if (!file) {
    error = path.string() + ": " + quorin::platform::os_error_text(file.error());
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(quorin::games::kPackReadSize);
  size = 0;
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) {
      error = path.string() + ": " + quorin::platform::os_error_text(got.error());
      return false;
    }
    // A read of zero bytes is the end of the file. An empty file ends here at once, with size 0
    // and the SHA-256 of no data.
    if (*got == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), *got);
    size += *got;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int sum_length = 0;
  EVP_DigestFinal_ex(digest.get(), sum.data(), &sum_length);
  // Sized for the longest digest OpenSSL can produce, plus the NUL that sodium_bin2hex adds.
  // SHA-256 fills 32 bytes of `sum`, so 64 lowercase hex digits reach `sha256`, and the assignment
  // stops at the NUL.
  std::array<char, EVP_MAX_MD_SIZE * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), sum.data(), sum_length);
  sha256 = hex.data();
  return true;
}

// Appends the value in little-endian order whatever the host's byte order: 4 becomes 04 00 00 00,
// and 0x0102 becomes 02 01 00 00.
void put_u32(std::string& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// "MAJOR.MINOR" as two numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_engine(std::string_view text) {
  // Splits at the first dot and requires a full number on both sides. "4.7" gives 4 and 7; "4.7.1"
  // is refused because "7.1" is not an integer, and "4." because the minor part is empty.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_integer<std::uint32_t>(text.substr(0, dot));
  const auto minor = parse_integer<std::uint32_t>(text.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// Writes an unsigned file with a pack header, a payload and filler up to the requested size. OUT
// is always the first argument, so the options are parsed from the second one on. The content
// depends on the arguments alone, so repeated runs give identical files and the same SHA-256.
int sample_pack(std::span<char*> arguments) {
  if (arguments.empty()) return usage("sample-pack needs OUT");
  const std::filesystem::path out = arguments[0];
  const auto options = Options::parse(arguments.subspan(1), {"size", "engine", "payload"});
  if (!options) return usage("sample-pack takes --size, --engine and --payload");
  const auto size = parse_integer<std::uint64_t>(options->get("size").value_or("4096"));
  const auto engine = parse_engine(options->get("engine").value_or("4.7"));
  // The limit is checked before the size is used to reserve memory, and kMaxPackSize itself is
  // still accepted.
  if (!size || *size > quorin::games::kMaxPackSize) return usage("--size is a byte count");
  if (!engine) return usage("--engine is MAJOR.MINOR");
  const auto [major, minor] = *engine;

  // The four-byte magic and four 32-bit fields make a 20-byte header, so the payload starts at
  // offset 20.
  std::string bytes = "GDPC";
  put_u32(bytes, 2);  // pack format version
  put_u32(bytes, major);
  put_u32(bytes, minor);
  put_u32(bytes, 0);  // patch
  bytes += options->get("payload").value_or("quorin sample pack\n");
  bytes.reserve(static_cast<std::size_t>(*size));
  // The filler letter follows from the absolute offset. With the default 19-byte payload the
  // header and payload end at 39, and 39 % 26 is 13, so the filler begins with "n" and runs on
  // through the alphabet to the end.
  for (std::size_t i = bytes.size(); i < *size; ++i) {
    bytes.push_back(static_cast<char>('a' + i % 26));
  }
  // Matters only if the requested size is smaller than header and payload together: the file is
  // then cut to exactly that size. With --size 10 it ends in the middle of the major version,
  // which gives a truncated header to test with.
  bytes.resize(static_cast<std::size_t>(*size));
  std::string error;
  if (!write_file(out, bytes, error)) return fail(error);
  std::printf("sample pack: %s, %zu bytes, engine %u.%u\n", out.string().c_str(), bytes.size(),
              major, minor);
  return 0;
}

// Fills a manifest from the pack and the player profile, applies the overrides, then signs its
// text and writes the envelope. The output is written last, so a bad option or an unreadable input
// leaves no new envelope behind.
int sign(std::span<char*> arguments) {
  const auto options =
      Options::parse(arguments, {"seed", "pack", "version", "game", "label", "engine", "contract",
                                 "format", "file", "size", "sha256", "out"});
  if (!options) return usage("sign: unknown or repeated option");
  const auto seed_path = options->get("seed");
  const auto pack_path = options->get("pack");
  const auto out = options->get("out");
  // A missing version becomes an empty text, which parse_integer refuses, so the check below
  // covers both an absent and a malformed --version.
  const auto version = parse_integer<std::uint64_t>(options->get("version").value_or(""));
  if (!seed_path || !pack_path || !out || !version) {
    return usage("sign needs --seed, --pack, --version and --out");
  }
  std::string error;
  const auto seed = read_seed(*seed_path, error);
  if (!seed) return fail(error);

  Manifest manifest;
  // The pack is read even when --size and --sha256 are both given, so it has to exist and be
  // readable in any case. The measured values have to be in place before the overrides further
  // down replace them.
  if (!measure_pack(*pack_path, manifest.size, manifest.sha256, error)) return fail(error);
  // The defaults come from the same profile that verify() checks against, so without overrides the
  // game, engine and contract are the ones this build's player expects.
  const quorin::games::PlayerProfile profile = quorin::games::room_player_profile();
  manifest.format = 1;
  manifest.game = options->get("game").value_or(profile.game);
  manifest.version = *version;
  manifest.label = options->get("label").value_or("Version " + std::to_string(*version));
  manifest.engine = options->get("engine").value_or(profile.engine);
  manifest.contract = profile.contract;
  manifest.file =
      options->get("file").value_or(std::filesystem::path(*pack_path).filename().string());
  // Numeric overrides have to parse, but their values are not compared with the profile or the
  // pack: a format the player does not know is signed like any other.
  if (const auto text = options->get("format")) {
    const auto format = parse_integer<std::uint32_t>(*text);
    if (!format) return usage("--format is a number");
    manifest.format = *format;
  }
  if (const auto text = options->get("contract")) {
    const auto contract = parse_integer<std::uint32_t>(*text);
    if (!contract) return usage("--contract is a number");
    manifest.contract = *contract;
  }
  if (const auto text = options->get("size")) {
    const auto size = parse_integer<std::uint64_t>(*text);
    if (!size) return usage("--size is a number");
    manifest.size = *size;
  }
  // Taken as text without any check, so a wrong digest, or something that is no digest at all, can
  // be signed as well.
  if (const auto sha256 = options->get("sha256")) manifest.sha256 = *sha256;

  const Envelope envelope = sign_bytes(quorin::games::manifest_text(manifest), *seed);
  if (!write_file(*out, quorin::games::envelope_text(envelope), error)) return fail(error);
  std::printf("signed: game %s, version %llu, %llu bytes, key %s\n", manifest.game.c_str(),
              static_cast<unsigned long long>(manifest.version),
              static_cast<unsigned long long>(manifest.size), envelope.key.c_str());
  return 0;
}

// Signs the file's bytes without parsing them, so even a malformed manifest can be put under a
// valid signature. That is also why the closing message gives a byte count and the key, and no
// game or version.
int sign_manifest(std::span<char*> arguments) {
  const auto options = Options::parse(arguments, {"seed", "manifest", "out"});
  if (!options) return usage("sign-manifest: unknown or repeated option");
  const auto seed_path = options->get("seed");
  const auto manifest_path = options->get("manifest");
  const auto out = options->get("out");
  if (!seed_path || !manifest_path || !out) {
    return usage("sign-manifest needs --seed, --manifest and --out");
  }
  std::string error;
  const auto seed = read_seed(*seed_path, error);
  if (!seed) return fail(error);
  const auto manifest_bytes = read_file(*manifest_path, error);
  if (!manifest_bytes) return fail(error);
  const Envelope envelope = sign_bytes(*manifest_bytes, *seed);
  if (!write_file(*out, quorin::games::envelope_text(envelope), error)) return fail(error);
  std::printf("signed: %zu manifest bytes, key %s\n", manifest_bytes->size(), envelope.key.c_str());
  return 0;
}

// The verdict goes to stdout as the result of the command, whereas usage() and fail() write to
// stderr.
int refused(const quorin::games::Rejection& rejection) {
  std::printf("%s\n", quorin::games::rejection_sentence(rejection).c_str());
  return kRefused;
}

// Runs the checks in order and stops at the first refusal: the envelope and its signature, then
// the manifest against the profile, then the pack's content. The later steps rely on the earlier
// ones, since the manifest that the pack is measured against comes out of verify_envelope.
int verify(std::span<char*> arguments) {
  const auto options = Options::parse(arguments, {"envelope", "pack"});
  if (!options) return usage("verify: unknown or repeated option");
  const auto envelope_path = options->get("envelope");
  const auto pack_path = options->get("pack");
  if (!envelope_path || !pack_path) return usage("verify needs --envelope and --pack");

  const auto keys = quorin::games::parse_pack_keys(quorin::build::kPackKeys);
  // A key list that does not parse is a problem of this build and says nothing about the envelope,
  // so it ends with status 2 and not as a refusal.
  if (!keys) return fail(keys.error());
  const auto envelope =
      quorin::games::read_envelope(*envelope_path, quorin::games::kMaxEnvelopeBytes);
  if (!envelope) return refused(envelope.error());
  const auto manifest = quorin::games::verify_envelope(*keys, *envelope);
  if (!manifest) return refused(manifest.error());
  const quorin::games::PlayerProfile profile = quorin::games::room_player_profile();
  if (auto fits = quorin::games::check_manifest(*manifest, profile); !fits) {
    return refused(fits.error());
  }
  // The pack is opened only after the manifest has been accepted. Failure to open it is an I/O
  // error with status 2, while anything check_pack_stream objects to is a refusal with status 1.
  auto file = quorin::platform::open_for_reading(*pack_path);
  if (!file) {
    return fail(*pack_path + ": " + quorin::platform::os_error_text(file.error()));
  }
  quorin::games::FileByteReader source(*file);
  if (auto checked = quorin::games::check_pack_stream(*manifest, profile, source, nullptr);
      !checked) {
    return refused(checked.error());
  }
  std::printf("verified: game %s, version %llu, %llu bytes, key %s\n", manifest->game.c_str(),
              static_cast<unsigned long long>(manifest->version),
              static_cast<unsigned long long>(manifest->size), envelope->key.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any other libsodium call. Only a negative result is a failure; 1 means that
  // the library was already initialised.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() < 2) return usage("no subcommand");
  const std::string_view command = arguments[1];
  // Drops the program name and the subcommand; the size check above makes this valid, and the rest
  // may be empty. For "packsign verify --pack p" the subcommand receives "--pack" and "p".
  const std::span<char*> rest = arguments.subspan(2);
  if (command == "sample-pack") return sample_pack(rest);
  if (command == "sign") return sign(rest);
  if (command == "sign-manifest") return sign_manifest(rest);
  if (command == "verify") return verify(rest);
  return usage("unknown subcommand");
}
