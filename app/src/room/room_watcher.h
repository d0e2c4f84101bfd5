// The room watcher: follows one run from starting to its end. Every tick it tests the player
// process, reads its status.json, finds its window and places it (again once a window manager
// has made a map that a show left pending), and moves the room to playing once the player is
// ready with its window attached; a player not ready within the open limit is ended. When the
// process has ended it judges the run, releases the open room (and with it the room lock file)
// and returns the room to idle, all in one hold of the room lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "room/room.h"

namespace quorin::room {

struct WatchLimits {
  std::chrono::milliseconds tick{50};
  std::chrono::milliseconds open_limit{std::chrono::seconds(60)};  // on the monotonic clock
};

// Runs until the run of `generation` ends, or at once when the room no longer holds that run.
// Its own thread.
void room_watcher(std::shared_ptr<Room> room, std::uint64_t generation, WatchLimits limits = {});

// Starts room_watcher on a detached thread of its own.
void start_room_watcher(std::shared_ptr<Room> room, std::uint64_t generation,
                        WatchLimits limits = {});

}  // namespace quorin::room
