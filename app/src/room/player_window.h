// The player's window over the page's stage: a separate top-level window of the player, owned by
// the main window, placed in screen pixels at the client area's origin plus the stage, and shown
// only while the person can see the stage. Every window call returns without waiting for the
// player or a window manager, so all of this may run on the main thread under the room lock.
#pragma once

#include <cstdint>

#include "quorin/platform/native_window.h"
#include "room/room.h"

namespace quorin::room {

// A stage value from the page: rounded half away from zero, clamped to -100000..100000, not a
// number 0.
std::int32_t stage_coordinate(double value);

// Where the attached window goes: origin + stage position, at least 1 by 1.
platform::WindowRect player_target(const RoomState& state);

// Shown exactly when the room is ready, the page shows its stage on the Games tab, no dialog
// covers the page, the main window is not minimized and the stage is at least 2 by 2.
bool player_wanted_visible(const RoomState& state);

// Moves the attached window when its rectangle differs (or cannot be read) and shows it at the
// target or hides it when its visibility differs; a show whose map a window manager has yet to
// make sets `map_pending`. The caller holds the room lock and a window is attached; a window
// that no longer belongs to the player is left alone.
void place_player_window(RoomState& state);

// The watcher's tick: once the window of a pending map is mapped, places it once more, since
// the window manager may have put it elsewhere, and a hide wanted while the map was pending is
// made now. A move that someone else makes later is left alone. The caller holds the room lock.
void place_mapped_player_window(RoomState& state);

// The body of the page's room_stage: stores the converted stage and its visibility and, when one
// of the five values changed and a window is attached, places it. Any thread.
void place_room_window(Room& room, double x, double y, double width, double height, bool visible);

// Brings the player's window to the foreground when it is attached, the room is ready and the
// Games tab is shown. Takes the room lock for the test only; the window call comes after it.
void raise_ready_player_window(Room& room);

}  // namespace quorin::room
