// The room: the one hosting of a running game in the main window. Its whole state lives under
// one mutex; beside it, the change counter that closing a room waits on. Every thread that acts
// on the room (the play worker, the watcher, closing, the tab switch, the window handler, the
// status snapshot) shares the one Room by reference count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "framework/app_handle.h"
#include "quorin/games/room.h"
#include "quorin/platform/native_window.h"
#include "room/change_counter.h"

namespace quorin::room {

enum class RoomPhase { idle, confirming, checking, starting, playing, leaving };

// "idle", "confirming", ...
std::string_view room_phase_name(RoomPhase phase);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// x, y, width, height.
using Rect = platform::WindowRect;

struct RoomState {
  RoomPhase phase = RoomPhase::idle;
  std::uint64_t generation = 0;  // accepted Play requests; a watcher serves one generation
  bool ready = false;            // ready while its window was attached
  std::optional<platform::NativeWindow> attached;
  // A show of the attached window whose map a window manager had yet to make: the watcher
  // places the window again once it is mapped.
  bool map_pending = false;
  std::optional<games::OpenRoom> open_room;  // from starting to the end of the run
  std::optional<std::uint32_t> pid;
  nlohmann::json last = nullptr;     // the last RoomOutcome object, or null
  platform::NativeWindow owner = 0;  // the main window
  Point origin;                      // the main window's client area on the screen, physical pixels
  Rect stage;                        // the page's stage inside the client area, physical pixels
  bool visible = false;
  bool games_tab = false;
  bool minimized = false;
  bool modal = false;  // a dialog is open on the page: the player's window must not cover it
  // Cleared only when a Play is accepted.
  bool cancel = false;
  bool stop = false;
  bool open_timed_out = false;
  bool save_timed_out = false;
  // Taken by every record sent, so that a late delivery of an older one can be dropped.
  std::uint64_t record_sequence = 0;
};

// A record of one change, to be sent once the room lock is released.
struct RoomEvent {
  nlohmann::json record;
  std::uint64_t sequence = 0;
};

// Where the records go instead of the page: tests watch the room through it. Called on the
// sending thread.
using RoomEventSink = std::function<void(const nlohmann::json& record)>;

class Room {
 public:
  explicit Room(framework::AppHandle app, RoomEventSink sink = {});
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

 private:
  friend void emit_room(Room& room, RoomEvent event);
  friend void deliver_room_event(Room& room, const RoomEvent& event);
  const RoomEventSink sink_;
  std::mutex delivery_mutex_;
  std::uint64_t delivered_ = 0;  // guarded by delivery_mutex_: the newest record delivered
};

std::shared_ptr<Room> new_room(framework::AppHandle app, RoomEventSink sink = {});

// The room record of a state the caller holds locked: {"account","last","phase","ready",
// "version"}, account and version null without an open room.
nlohmann::json room_record_json(const RoomState& state);

// The record of the room's state now; takes and releases the room lock.
nlohmann::json current_room_json(Room& room);

// The record of a change the caller holds locked, with the next sequence number.
RoomEvent room_event(RoomState& state);

// Sends the event "room" with the record to the page (on the main thread); a failure to send is
// ignored, and a record older than one already delivered is dropped: sends from two threads can
// cross. Call it after the room lock was released.
void emit_room(Room& room, RoomEvent event);

// The order test and the delivery itself; emit_room's last step. Exposed for tests.
void deliver_room_event(Room& room, const RoomEvent& event);

// After a change that returned the room to idle or entered checking: raises the change counter,
// waking its waiters, then sends the record. Call it after the room lock was released.
void announce_room_change(Room& room, RoomEvent event);

}  // namespace quorin::room
