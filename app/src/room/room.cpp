/*
 * Turns the room's state into JSON records and gets them out in order. A caller that changes the
 * state takes an event from room_event under the room lock, releases the lock, then passes the
 * event to emit_room, or to announce_room_change when waiters must wake too. Both routes end in
 * deliver_room_event, which compares sequence numbers under a second lock of its own.
 */
#include "room/room.h"

namespace quorin::room {

std::string_view room_phase_name(RoomPhase phase) {
  switch (phase) {
    case RoomPhase::idle:
      return "idle";
    case RoomPhase::confirming:
      return "confirming";
    case RoomPhase::checking:
      return "checking";
    case RoomPhase::starting:
      return "starting";
    case RoomPhase::playing:
      return "playing";
    case RoomPhase::leaving:
      return "leaving";
  }
  return "idle";
}

Room::Room(framework::AppHandle app, RoomEventSink sink)
    : app_handle(std::move(app)), sink_(std::move(sink)) {}

std::shared_ptr<Room> new_room(framework::AppHandle app, RoomEventSink sink) {
  return std::make_shared<Room>(std::move(app), std::move(sink));
}

nlohmann::json room_record_json(const RoomState& state) {
  nlohmann::json record = nlohmann::json::object();
  record["phase"] = std::string(room_phase_name(state.phase));
  record["ready"] = state.ready;
  record["account"] = state.open_room ? nlohmann::json(state.open_room->account) : nullptr;
  record["version"] = state.open_room ? nlohmann::json(state.open_room->version) : nullptr;
  record["last"] = state.last;
  return record;
}

nlohmann::json current_room_json(Room& room) {
  std::lock_guard lock(room.mutex);
  return room_record_json(room.state);
}

RoomEvent room_event(RoomState& state) {
  // The braces evaluate left to right and the counter rises before it is read, so the first event
  // carries 1, above the initial delivered_ of 0.
  return RoomEvent{room_record_json(state), ++state.record_sequence};
}

void deliver_room_event(Room& room, const RoomEvent& event) {
  {
    std::lock_guard lock(room.delivery_mutex_);
    // Once 6 has been delivered, a late 5 is dropped here; an equal number still passes.
    if (event.sequence < room.delivered_) return;
    room.delivered_ = event.sequence;
  }
  if (room.sink_) {
    room.sink_(event.record);
    return;
  }
  static_cast<void>(room.app_handle.emit_to("shell", "room", event.record));
}

void emit_room(Room& room, RoomEvent event) {
  if (room.sink_) {
    deliver_room_event(room, event);
    return;
  }
  // The room lives as long as the application; the main thread delivers in arrival order.
  room.app_handle.run_on_main_thread(
      [&room, event = std::move(event)] { deliver_room_event(room, event); });
}

void announce_room_change(Room& room, RoomEvent event) {
  room.changes.raise();
  emit_room(room, std::move(event));
}

}  // namespace quorin::room
