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

Room::Room(framework::AppHandle app) : app_handle(std::move(app)) {}

std::shared_ptr<Room> new_room(framework::AppHandle app) {
  return std::make_shared<Room>(std::move(app));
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

void emit_room(const framework::AppHandle& app, const nlohmann::json& record) {
  static_cast<void>(app.emit_to("shell", "room", record));
}

}  // namespace quorin::room
