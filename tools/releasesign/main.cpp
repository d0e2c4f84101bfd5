// releasesign: signs a release of the application for the self-update and writes its feed.
//
//   releasesign sign --installer FILE --version V [--out-signature FILE] [--out-feed FILE]
//                    [--url URL] [--notes TEXT] [--pub-date RFC3339] [--platform NAME]
//                    [--legacy] [--comment TEXT] [--timestamp N] [--seed FILE --key-id FILE]
//                    [--other-key-id HEX] [--break-global]
//   releasesign public-key [--seed FILE --key-id FILE]
//
// `sign` writes the minisign signature text (or prints it) and, with --out-feed, latest.json for
// --url. The trusted comment is "timestamp:{t}\tfile:{name}\tversion:{v}" unless --comment gives
// another. --legacy signs the file itself ("Ed") instead of its BLAKE2b-512 ("ED"); the last two
// options spoil the signature on purpose. The key defaults to the test key of tests/keys/.
// `public-key` prints the Base64 public key that the build's QUORIN_UPDATER_PUBKEY takes.
// Exit status: 0 done, 2 usage or I/O error.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "release_signing.h"

namespace {

namespace fs = std::filesystem;
using namespace quorin::releasesign;

constexpr int kUsage = 2;

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int usage() {
  std::cerr << "usage: releasesign sign --installer FILE --version V [options]\n"
               "       releasesign public-key [--seed FILE --key-id FILE]\n";
  return kUsage;
}

std::optional<std::string> option(const std::map<std::string, std::string>& options,
                                  const std::string& name) {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

// A file named by an option, or `fallback` without it.
fs::path path_option(const std::map<std::string, std::string>& options, const std::string& name,
                     const fs::path& fallback) {
  const auto value = option(options, name);
  return value ? fs::path(*value) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--legacy" || name == "--break-global") {
      options[name] = "";
    } else if (i + 1 < argc && name.starts_with("--")) {
      options[name] = argv[++i];
    } else {
      return usage();
    }
  }
  const fs::path keys = fs::path(QUORIN_SOURCE_DIR) / "tests" / "keys";
  const auto key = load_release_key(path_option(options, "--seed", keys / "updater-test.seed"),
                                    path_option(options, "--key-id", keys / "updater-test.keyid"));
  if (!key) {
    std::cerr << "releasesign: the seed or key id cannot be read\n";
    return kUsage;
  }
  if (command == "public-key") {
    std::cout << public_key_text(*key) << '\n';
    return 0;
  }
  const auto installer = option(options, "--installer");
  const auto version = option(options, "--version");
  if (command != "sign" || !installer || !version) return usage();

  SignSpec spec;
  spec.form = options.contains("--legacy") ? SignedForm::legacy : SignedForm::prehashed;
  const std::int64_t timestamp = option(options, "--timestamp")
                                     ? std::stoll(*option(options, "--timestamp"))
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
  spec.trusted_comment =
      option(options, "--comment")
          .value_or(release_comment(timestamp, fs::path(*installer).filename().string(), *version));
  spec.break_global_signature = options.contains("--break-global");
  if (const auto other = option(options, "--other-key-id")) {
    std::array<unsigned char, 8> id{};
    std::size_t length = 0;
    if (sodium_hex2bin(id.data(), id.size(), other->data(), other->size(), nullptr, &length,
                       nullptr) != 0 ||
        length != id.size()) {
      return usage();
    }
    spec.key_id = id;
  }
  const auto text = signature_text_of_file(*key, *installer, spec);
  if (!text) {
    std::cerr << "releasesign: " << *installer << " cannot be read\n";
    return kUsage;
  }
  if (const auto out = option(options, "--out-signature")) {
    if (!write_file(*out, *text)) return kUsage;
  } else if (!options.contains("--out-feed")) {
    std::cout << *text;
  }
  if (const auto out = option(options, "--out-feed")) {
    FeedSpec feed;
    feed.version = *version;
    feed.notes = option(options, "--notes");
    feed.pub_date = option(options, "--pub-date");
    feed.platform = option(options, "--platform").value_or("linux-x86_64");
    feed.url = option(options, "--url").value_or("");
    feed.signature = base64(*text);
    if (!write_file(*out, release_feed(feed).dump(2) + "\n")) return kUsage;
  }
  return 0;
}
