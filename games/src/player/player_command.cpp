/*
 * Builds the program, arguments, environment and working folder for starting a player, without
 * starting it. The player's own switches come first, then `--`, then the `--quorin-` ones that
 * hand over the pack, the status file and the save folder. Optional settings add arguments just
 * when they are set.
 */
#include <algorithm>
#include <charconv>
#include <string>

#include "quorin/games/player.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;

// `u8string` gives UTF-8 on every platform, but in `char8_t`, so the bytes are copied over to a
// plain string.
std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The folder that holds `path`, or none when it has no parent (a root, or a bare name).
std::optional<fs::path> parent_folder(fs::path path) {
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  // Trailing separators are gone by now: "a/b/" has become "a/b" and gives "a", while "save/" has
  // become "save", whose empty parent gives none.
  if (!path.has_relative_path()) return std::nullopt;
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// 64, not 0 or 1, is the least size a player window is given.
std::uint32_t at_least_64(std::uint32_t size) {
  return std::max<std::uint32_t>(size, 64);
}

}  // namespace

std::string autoplay_text(float autoplay) {
  // Fixed notation without a precision gives the shortest text that reads back as the same
  // float, never with an exponent.
  char digits[64];
  // The buffer fits any float: the largest takes 39 digits, and the tiniest stay under 64
  // characters with their leading zeros. That is why the error code is not looked at.
  const auto result =
      std::to_chars(digits, digits + sizeof digits, autoplay, std::chars_format::fixed);
  return std::string(digits, result.ptr);
}

PlayerCommand build_player_command(const Player& player, const LaunchOptions& options) {
  // This overload supplies the running process's platform and environment; the other takes both as
  // arguments, so its result does not depend on where it runs.
  return build_player_command(player, options, this_platform_profile(),
                              platform::process_environment());
}

PlayerCommand build_player_command(const Player& player, const LaunchOptions& options,
                                   EnvironmentProfile profile,
                                   const std::vector<platform::EnvironmentVariable>& launcher) {
  PlayerCommand command;
  command.program = player.exe;
  std::vector<std::string>& arguments = command.arguments;
  if (options.headless) arguments.emplace_back("--headless");
  if (options.log_file) {
    arguments.emplace_back("--log-file");
    arguments.push_back(path_text(*options.log_file));
  }
  if (player.max_fps) {
    arguments.emplace_back("--max-fps");
    arguments.push_back(std::to_string(*player.max_fps));
  }
  if (options.embed) {
    const Embed& embed = *options.embed;
    arguments.emplace_back("--wid");
    arguments.push_back(std::to_string(embed.wid));
    arguments.emplace_back("--position");
    arguments.push_back(std::to_string(embed.x) + "," + std::to_string(embed.y));
    arguments.emplace_back("--resolution");
    // A width of 0 and a height of 480 give "64x480".
    arguments.push_back(std::to_string(at_least_64(embed.width)) + "x" +
                        std::to_string(at_least_64(embed.height)));
  }
  // By the usual convention nothing after `--` is read as a program's own switch, so player
  // switches have to be added above this line.
  arguments.emplace_back("--");
  // Name and value form one argument, so a path with spaces stays whole.
  arguments.push_back("--quorin-pack=" + path_text(options.pack));
  arguments.push_back("--quorin-status=" + path_text(options.status_path));
  arguments.push_back("--quorin-save=" + path_text(options.save_folder));
  if (options.autoplay)
    arguments.push_back("--quorin-autoplay=" + autoplay_text(*options.autoplay));
  if (options.screenshot) {
    arguments.push_back("--quorin-screenshot=" + path_text(*options.screenshot));
  }
  command.environment = player_environment(profile, launcher);
  // The player runs in the folder that holds the save folder, not in the save folder itself; for a
  // bare name this stays unset.
  command.working_folder = parent_folder(options.save_folder);
  return command;
}

}  // namespace quorin::games
