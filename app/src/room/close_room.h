// Closing a room: ask whatever the room is doing to end, wait until it is idle and tell the
// caller how it ended. The one way the rest of the application leaves a room.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "room/room.h"

namespace quorin::room {

namespace close_result {
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace close_result

using RoomCloseResult =
    std::variant<close_result::Stopped, close_result::Saved, close_result::Failed>;

// After the limit has passed and the player was ended, how much longer the close waits for the
// room to become idle.
inline constexpr std::chrono::seconds kCloseGrace{5};

// Asks the room to end (a close message to a ready player's window, else the player ended; an
// attempt not yet started is cancelled), waits until it is idle and answers how it ended. Blocks
// for up to `limit` plus kCloseGrace; never on the main thread but for the final exit.
RoomCloseResult close_room(Room& room, std::chrono::seconds limit);

// The answer an idle room's outcome gives.
RoomCloseResult close_answer_from_last(const nlohmann::json& last);

}  // namespace quorin::room
