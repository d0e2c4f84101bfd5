// Fixture mode: fixture.json in the folder given to --fixture points the application at a local
// test server. load_fixture reads it, refuses anything that is not local, and reads the
// certificate file it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/json_record.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// fixture.json as written, members in declared order; unknown members are refused.
struct FixtureFile {
  std::string origin;
  std::string content;
  std::optional<std::string> updates;
  std::string certificate;  // a file name inside the fixture folder (or an absolute path)
  std::optional<std::string> website;
  std::optional<std::uint16_t> debug_port;
  std::optional<std::uint32_t> player_max_fps;
  std::optional<std::string> data;
  std::optional<std::uint64_t> update_check_delay;
  std::optional<bool> install_updates;
};

inline auto json_record_spec(JsonTag<FixtureFile>) {
  return json_record<FixtureFile>(
      "FixtureFile", UnknownFields::kRefuse, json_field("origin", &FixtureFile::origin),
      json_field("content", &FixtureFile::content), json_field("updates", &FixtureFile::updates),
      json_field("certificate", &FixtureFile::certificate),
      json_field("website", &FixtureFile::website),
      json_field("debugPort", &FixtureFile::debug_port),
      json_field("playerMaxFps", &FixtureFile::player_max_fps),
      json_field("data", &FixtureFile::data),
      json_field("updateCheckDelay", &FixtureFile::update_check_delay),
      json_field("installUpdates", &FixtureFile::install_updates));
}

// What load_fixture gives: the values that passed the rules.
struct Fixture {
  std::string origin;       // the test server's sign-in interface
  std::string content;      // the content server's base address
  std::string certificate;  // the certificate file's contents (PEM), not interpreted here
  std::optional<std::string> updates;
  std::optional<std::string> website;
  std::optional<std::uint16_t> debug_port;
  std::optional<std::uint32_t> player_max_fps;
  std::optional<std::filesystem::path> data;        // absolute
  std::optional<std::uint64_t> update_check_delay;  // the shell uses 20 s when absent
  bool install_updates = true;
};

// The largest fixture.json and certificate file that are read.
inline constexpr std::size_t kMaxFixtureFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxCertificateBytes = std::size_t{1} << 20;

// Reads `folder`/fixture.json and the certificate file it names; writes nothing. The message
// is one of the set-up errors that stop the application before any window exists.
Result<Fixture, std::string> load_fixture(const std::filesystem::path& folder);

// The certificate file's text for the name that fixture.json gives, or why it cannot be read.
using CertificateSource = std::function<Result<std::string, std::string>(std::string_view name)>;

// fixture.json's checks over its text, in load_fixture's order and with its messages; the
// certificate is asked of `certificate` after the address checks.
Result<Fixture, std::string> parse_fixture(std::string_view text,
                                           const CertificateSource& certificate);

}  // namespace quorin::games
