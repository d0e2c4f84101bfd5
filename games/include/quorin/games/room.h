// Opening a room: what the caller asks for and the open room it keeps while the player runs.
// play_room itself is an operation of the library handle (games.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorin/games/player.h"
#include "quorin/games/saves.h"

namespace quorin::games {

struct RoomOptions {
  // Where the player's window goes inside the application's window; none: not embedded.
  std::optional<Embed> embed;
  // Handed to the player unchanged (the automation's play action passes 2).
  std::optional<float> autoplay;
  // The signed-in account's id; it becomes a folder name, so its form is checked.
  std::string account;
  // A screenshot for the player to take (automation only).
  std::optional<std::filesystem::path> screenshot;
};

// The open room, owned by the caller for as long as the room runs. Dropping it closes the
// player's handles and the room lock, which frees the room for the next play_room, pack update or
// return to the previous version; it neither stops nor waits for the player (the caller ends the
// player first when it must; the job ends every player when the application exits).
struct OpenRoom {
  PlayerProcess player;
  std::filesystem::path status_path;  // run/status.json, which the player writes
  std::string account;
  std::filesystem::path save_folder;  // the account's save folder the player was given
  std::uint64_t version = 0;          // of the pack the player was started on
  RoomLock room_lock;                 // run/room.lock, held
};

}  // namespace quorin::games
