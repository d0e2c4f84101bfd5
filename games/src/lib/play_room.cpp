#include <system_error>
#include <utility>

#include "quorin/games/games.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/rejection.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/os_error.h"

namespace quorin::games {
namespace {

constexpr std::string_view kNoPack = "No pack is installed yet.";
constexpr std::string_view kUsePrevious = " Return to the previous version to keep playing.";

// Played from an empty folder, the account would start a save of its own, which no adoption
// replaces: its progress from before sign-in would be out of reach for good.
std::string save_not_prepared(const platform::OsError& error) {
  return "Could not prepare this account's save (" + platform::os_error_text(error) + ").";
}

}  // namespace

// Every return after the room lock was taken drops it, so a failed opening frees the room.
Result<OpenRoom, std::string> Games::play_room(const RoomOptions& options) const {
  auto room_lock = lock_room(saves_);
  if (!room_lock) return unexpected(std::move(room_lock).error());

  auto save_folder = adopt_saves(saves_, options.account);
  if (!save_folder) return unexpected(std::move(save_folder).error());
  if (save_folder->adoption_failed) {
    return unexpected(save_not_prepared(*save_folder->adoption_failed));
  }

  auto current = verify_current(store_);
  if (!current) return unexpected(rejection_sentence(current.error()) + std::string(kUsePrevious));
  if (!*current) return unexpected(std::string(kNoPack));
  StoredPack pack = std::move(**current);

  auto created = platform::create_folders(save_folder->path);
  if (!created) return unexpected(platform::os_error_text(created.error()));

  // A status left by an earlier run must never be read for this one.
  const std::filesystem::path status_path = saves_.run / "status.json";
  std::error_code ignored;
  std::filesystem::remove(status_path, ignored);

  LaunchOptions launch;
  launch.headless = false;
  launch.log_file = saves_.run / "player.log";
  launch.embed = options.embed;
  launch.autoplay = options.autoplay;
  launch.pack = pack.pack;
  launch.status_path = status_path;
  launch.save_folder = save_folder->path;
  launch.screenshot = options.screenshot;
  auto player = spawn_player(player_, launch);
  if (!player) {
    return unexpected("The player could not start (" + platform::os_error_text(player.error()) +
                      ").");
  }

  return OpenRoom{std::move(player).value(), status_path,
                  options.account,           std::move(save_folder->path),
                  pack.manifest.version,     std::move(room_lock).value()};
}

}  // namespace quorin::games
