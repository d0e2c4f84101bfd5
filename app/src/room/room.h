// The room: the one hosting of a running game in the main window. Its whole state lives under
// one mutex; beside it, the change counter that closing a room waits on. Every thread that acts
// on the room (the play worker, the watcher, closing, the tab switch, the window handler, the
// status snapshot) shares the one Room by reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "framework/app_handle.h"
#include "quorin/games/room.h"
#include "room/change_counter.h"

namespace quorin::room {

enum class RoomPhase { idle, confirming, checking, starting, playing, leaving };

// "idle", "confirming", ...
std::string_view room_phase_name(RoomPhase phase);

// A native top-level window; 0 is none.
using WindowHandle = std::uintptr_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct RoomState {
  RoomPhase phase = RoomPhase::idle;
  std::uint64_t generation = 0;  // accepted Play requests; a watcher serves one generation
  bool ready = false;            // ready while its window was attached
  std::optional<WindowHandle> attached;
  std::optional<games::OpenRoom> open_room;  // from starting to the end of the run
  std::optional<std::uint32_t> pid;
  nlohmann::json last = nullptr;  // the last RoomOutcome object, or null
  WindowHandle owner = 0;         // the main window
  Point origin;                   // the main window's client area on the screen, physical pixels
  Rect stage;                     // the page's stage inside the client area, physical pixels
  bool visible = false;
  bool games_tab = false;
  bool minimized = false;
  // Cleared only when a Play is accepted.
  bool cancel = false;
  bool stop = false;
  bool open_timed_out = false;
  bool save_timed_out = false;
};

class Room {
 public:
  explicit Room(framework::AppHandle app);
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Through which the room sends its event "room".
  const framework::AppHandle app_handle;
  // Guards state. Never held while an event is sent or the counter raised, and no other lock
  // of the application is taken under it.
  std::mutex mutex;
  RoomState state;  // guarded by mutex
  // Raised on entering checking and on every return to idle, after the lock is released.
  ChangeCounter changes;
};

std::shared_ptr<Room> new_room(framework::AppHandle app);

// The room record of a state the caller holds locked: {"account","last","phase","ready",
// "version"}, account and version null without an open room.
nlohmann::json room_record_json(const RoomState& state);

// The record of the room's state now; takes and releases the room lock.
nlohmann::json current_room_json(Room& room);

// Sends the event "room" with `record` to the page; a failure to send is ignored. Call it after
// the room lock was released.
void emit_room(const framework::AppHandle& app, const nlohmann::json& record);

}  // namespace quorin::room
