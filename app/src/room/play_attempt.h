// The room's side of one Play: the gate that opens an attempt, the steps the play worker takes
// on the room, and fail_room, through which every attempt that ends before a player runs goes.
// The worker itself (identity check, device link, the game library) reads App and lives with
// the shell. Any thread but where noted.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "quorin/games/room.h"
#include "room/room.h"
#include "room/room_watcher.h"

namespace quorin::room {

inline constexpr char kUpdatingMessage[] =
    "Quorin is updating. Play again once it has restarted, or cancel the update in its dialog.";

// The gate. While an update runs an idle room fails with kUpdatingMessage and a busy one is left
// alone; otherwise an idle room moves to confirming under a new generation (answer true: start
// the play worker), and a busy one only raises its ready window on the Games tab.
bool open_play_attempt(Room& room, bool update_busy);

// Ends the attempt: idle with {"outcome":"failed","message":...} and the members of `extra`.
void fail_room(Room& room, std::string message,
               const nlohmann::json& extra = nlohmann::json::object());

// The same on a state the caller holds locked; the caller announces the event after unlocking.
RoomEvent fail_room_locked(RoomState& state, std::string message, const nlohmann::json& extra);

// After the identity check: a cancelled attempt becomes idle with "stopped" (answer false), any
// other moves to checking.
bool enter_checking(Room& room);

// What play_room is given: the stage over the main window, at least 64 by 64.
games::RoomOptions room_options(const RoomState& state, std::string account);

// room_options of the room's state now.
games::RoomOptions current_room_options(Room& room, std::string account);

// Whether the status of games_status_json says the previous version would let the person play.
bool previous_version_usable(const nlohmann::json& games_status);

// Hands a started player to the room: a cancelled attempt ends it and becomes idle with
// "stopped"; otherwise the room moves to starting and a watcher follows the run.
void hand_player_to_room(const std::shared_ptr<Room>& room, games::OpenRoom open,
                         WatchLimits limits = {});

}  // namespace quorin::room
