// settings.json: the application's record of its launches (first run, count, the version that
// ran last and the one it was updated from). Loaded, counted and written back once at start-up,
// then read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/auth_client.h"

namespace quorin::app {

struct Settings {
  std::uint64_t first_run = 0;  // Unix seconds of the first launch this file recorded
  std::uint64_t launches = 0;   // this one included; stays at its maximum once there
  std::string version;          // the running version once loaded
  std::optional<std::string> updated_from;
  std::filesystem::path path;  // settings.json itself; not written
};

// The largest settings.json that is read. The record takes about a hundred bytes, but the file
// may carry keys of any size besides (another version's, a person's own), and a file refused
// here is written over with a first launch: the bound of the other whole-file reads of its kind.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads settings.json in `data_folder` (a missing or unparsable file gives a fresh record),
// notes a version change, counts this launch and writes the file back whole (through
// settings.json.tmp renamed over it), creating the folder; a failed write is ignored. Never fails.
// Main thread, during set-up.
Settings load_settings(const std::filesystem::path& data_folder, const std::string& version,
                       const games::UnixClock& clock = games::system_unix_seconds);

// The record in settings.json's text by the strict reading rules (unknown members skipped), or
// none; `path` is left empty.
std::optional<Settings> parse_settings(std::string_view text);

// settings.json's text: the four members pretty-printed in declared order.
std::string settings_text(const Settings& settings);

// {"firstRun","launches","updatedFrom","version"} as a free value (keys sorted).
nlohmann::json settings_to_json(const Settings& settings);

}  // namespace quorin::app
