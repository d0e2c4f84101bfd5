#include "main/settings_file.h"

#include <algorithm>
#include <limits>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::app {

// The file's members in their written order; unknown members are skipped.
inline auto json_record_spec(games::JsonTag<Settings>) {
  return games::json_record<Settings>("Settings", games::UnknownFields::kSkip,
                                      games::json_field("firstRun", &Settings::first_run),
                                      games::json_field("launches", &Settings::launches),
                                      games::json_field("version", &Settings::version),
                                      games::json_field("updatedFrom", &Settings::updated_from));
}

namespace {

constexpr char kFileName[] = "settings.json";
constexpr char kTemporaryName[] = "settings.json.tmp";

Settings fresh_settings(const std::string& version, const games::UnixClock& clock) {
  Settings settings;
  settings.first_run = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock()));
  settings.version = version;
  return settings;
}

std::optional<Settings> read_settings(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path, kMaxSettingsFileBytes);
  if (!text) return std::nullopt;
  return parse_settings(*text);
}

// Never in place: a file cut short by a crash would read as a first launch and lose the first
// run, the count and the version updated from.
void save_settings(const Settings& settings) {
  const std::filesystem::path folder = settings.path.parent_path();
  if (!platform::create_folders(folder)) return;
  static_cast<void>(platform::replace_file_content(settings.path, folder / kTemporaryName,
                                                   settings_text(settings)));
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  auto settings = games::read_json_record<Settings>(text);
  if (!settings) return std::nullopt;
  return std::move(settings).value();
}

std::string settings_text(const Settings& settings) {
  return games::write_record_pretty(settings);
}

Settings load_settings(const std::filesystem::path& data_folder, const std::string& version,
                       const games::UnixClock& clock) {
  const std::filesystem::path path = data_folder / kFileName;
  Settings settings = read_settings(path).value_or(fresh_settings(version, clock));
  settings.path = path;
  if (settings.version != version) {
    settings.updated_from = std::move(settings.version);
    settings.version = version;
  }
  // A count at its maximum stays there rather than starting again from zero.
  if (settings.launches < std::numeric_limits<std::uint64_t>::max()) ++settings.launches;
  save_settings(settings);
  return settings;
}

nlohmann::json settings_to_json(const Settings& settings) {
  return games::record_to_json(settings);
}

}  // namespace quorin::app
