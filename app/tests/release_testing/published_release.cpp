/*
 * Signs an installer with the test key and writes it, with the feed that offers it, into a
 * server's folder; it also builds a shell script to serve as that installer and parses what the
 * script recorded. The bytes written are the bytes signed, and the signature goes both into the
 * feed and back to the caller. The script and its reader share a format of four name=value lines,
 * so a change to one needs the other.
 */
#include "published_release.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/temp_folder.h"

namespace quorin::release_testing {

namespace fs = std::filesystem;

// Loaded at the first call and kept for the process; a key that cannot be loaded aborts, as a
// reference has no way to report it.
const releasesign::ReleaseKey& test_key() {
  static const releasesign::ReleaseKey key = [] {
    auto loaded = releasesign::test_release_key(QUORIN_SOURCE_DIR);
    if (!loaded) std::abort();
    return *loaded;
  }();
  return key;
}

std::string installer_url(std::uint16_t port, const std::string& name) {
  return "https://127.0.0.1:" + std::to_string(port) + "/updates/installers/" + name;
}

std::string feed_url(std::uint16_t port) {
  return "https://127.0.0.1:" + std::to_string(port) + "/updates/latest.json";
}

std::string publish_release(const fs::path& server_folder, std::uint16_t port,
                            const ReleaseSpec& spec) {
  const fs::path installers = server_folder / "updates" / "installers";
  // Written before latest.json, so a request that already sees the feed finds its installer.
  testing::write_file(installers / spec.installer_name, spec.installer_bytes);
  releasesign::SignSpec sign = spec.sign;
  // A comment set by the caller is signed as it stands, and signed_version then has no effect.
  // Otherwise version 0.3.0 with signed_version 0.2.0 gives a feed that says 0.3.0 over a comment
  // made for 0.2.0.
  if (sign.trusted_comment.empty()) {
    sign.trusted_comment = releasesign::release_comment(1738324800, spec.installer_name,
                                                        spec.signed_version.value_or(spec.version));
  }
  const std::string signature =
      releasesign::base64(releasesign::signature_text(test_key(), spec.installer_bytes, sign));
  releasesign::FeedSpec feed;
  feed.version = spec.version;
  feed.notes = spec.notes;
  feed.pub_date = spec.pub_date;
  feed.url = spec.url.value_or(installer_url(port, spec.installer_name));
  feed.signature = signature;
  testing::write_file(server_folder / "updates" / "latest.json",
                      releasesign::release_feed(feed).dump(2));
  return signature;
}

void withdraw_release(const fs::path& server_folder) {
  std::error_code ignored;
  fs::remove(server_folder / "updates" / "latest.json", ignored);
}

void add_updates_to_fixture(const testing::FixtureServer& server, const nlohmann::json& extra) {
  const auto named = server.request("POST", "/control/updates/feed");
  if (named.status != 200) {
    ADD_FAILURE() << "the feed was not named: " << named.status << " " << named.body;
    return;
  }
  testing::edit_fixture(server, extra);
}

std::string recording_installer(const fs::path& record, const std::optional<fs::path>& release) {
  const std::string path = record.string();
  const std::string wait =
      release ? "while [ ! -e '" + release->string() + "' ]; do sleep 0.05; done\n" : "sleep 5\n";
  // Cutting /proc/$$/stat after the command name's ") " leaves state, parent, group and session,
  // hence field 4. Each file is written under a .tmp name and then moved, so a reader never meets
  // half a record. The paths stand in single quotes and must contain none.
  return "#!/bin/sh\n"
         "stat=$(cat /proc/$$/stat)\n"
         "rest=${stat#*) }\n"
         "{\n"
         "  printf 'arguments=%s\\n' \"$*\"\n"
         "  printf 'pid=%s\\n' \"$$\"\n"
         "  printf 'session=%s\\n' \"$(echo \"$rest\" | cut -d' ' -f4)\"\n"
         "  printf 'parent=%s\\n' \"$PPID\"\n"
         "} > '" +
         path +
         ".tmp'\n"
         "mv '" +
         path + ".tmp' '" + path + "'\n" + wait + "echo done > '" + path +
         ".after.tmp'\n"
         "mv '" +
         path + ".after.tmp' '" + path + ".after'\n";
}

std::optional<InstallerRecord> read_installer_record(const fs::path& record) {
  std::ifstream in(record);
  if (!in) return std::nullopt;
  InstallerRecord read;
  int fields = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "arguments") read.arguments = value;
    if (name == "pid") read.pid = std::stol(value);
    if (name == "session") read.session = std::stol(value);
    if (name == "parent") read.parent = std::stol(value);
    ++fields;
  }
  if (fields != 4) return std::nullopt;
  return read;
}

}  // namespace quorin::release_testing
