// Closing a room: ask whatever the room is doing to end, wait until it is idle and tell the
// caller how it ended. The one way the rest of the application leaves a room.
#pragma once

#include <string>
#include <variant>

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

using RoomCloseResult = std::variant<close_result::Stopped, close_result::Saved,
                                     close_result::Failed>;

}  // namespace quorin::room
