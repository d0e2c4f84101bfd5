// Starting the player executable for one run: its exact command line, its minimal environment,
// and a bounded wait for a headless run. Every player runs inside the process-wide job, which ends
// it when the application ends (platform/process.h).
//
// All of these run on the caller's thread and block it; any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quorin/games/player_environment.h"
#include "quorin/platform/environment.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/process.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The player settings, fixed when the library opens.
struct Player {
  std::filesystem::path exe;             // used as it stands, with no search of a PATH
  std::optional<std::uint32_t> max_fps;  // only from the fixture's playerMaxFps
};

// Where the player's window goes inside the application's window, in physical pixels.
struct Embed {
  std::int64_t wid = 0;  // the parent window handle
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Embed&, const Embed&) = default;
};

// What one run asks of the player. Only read while the player is started.
struct LaunchOptions {
  bool headless = false;
  std::optional<std::filesystem::path> log_file;
  std::optional<Embed> embed;
  std::optional<float> autoplay;
  std::filesystem::path pack;
  std::filesystem::path status_path;
  std::filesystem::path save_folder;
  std::optional<std::filesystem::path> screenshot;
};

// The program, its arguments, its whole environment and its working folder.
using PlayerCommand = platform::ProcessCommand;

// A started player; its owner waits for it, ends it and drops it.
using PlayerProcess = platform::Process;

// The player command for this platform, from this process's own environment.
PlayerCommand build_player_command(const Player& player, const LaunchOptions& options);

// The same for an environment profile and a launcher environment given by the caller.
PlayerCommand build_player_command(const Player& player, const LaunchOptions& options,
                                   EnvironmentProfile profile,
                                   const std::vector<platform::EnvironmentVariable>& launcher);

// "--quorin-autoplay=" takes the shortest decimal text that reads back as the same float, with
// no exponent and no trailing ".0" (0.5, 1, 2.25, 0.0000001).
std::string autoplay_text(float autoplay);

// Builds the command and starts it inside the job, standard streams on the null device. The
// error is the system's, for the start or for the job ("{} (os error {})" as text).
Result<PlayerProcess, platform::OsError> spawn_player(const Player& player,
                                                      const LaunchOptions& options);

// The exit code when the player ends by itself within about `timeout`; none otherwise, after
// the player has been ended. Asks at once, then every 50 ms.
std::optional<std::uint32_t> wait_with_timeout(const PlayerProcess& player,
                                               std::chrono::milliseconds timeout);

}  // namespace quorin::games
