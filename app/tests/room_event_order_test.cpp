// Records of the room are sent from several threads after its lock is released, so two sends
// can cross: the page must never be left on an older state.
#include <gtest/gtest.h>

#include <vector>

#include "framework/testing/test_app.h"
#include "room/room.h"

namespace quorin::room {
namespace {

TEST(RoomEvents, ARecordOlderThanOneDeliveredIsDropped) {
  std::vector<std::string> phases;
  auto room = new_room(framework::testing::test_app_handle(),
                       [&](const nlohmann::json& record) { phases.push_back(record["phase"]); });
  RoomEvent leaving;
  RoomEvent idle;
  {
    std::lock_guard lock(room->mutex);
    room->state.phase = RoomPhase::leaving;
    leaving = room_event(room->state);
    room->state.phase = RoomPhase::idle;
    idle = room_event(room->state);
  }
  emit_room(*room, idle);
  emit_room(*room, leaving);  // built first, arriving last
  EXPECT_EQ(phases, std::vector<std::string>{"idle"});

  RoomEvent confirming;
  {
    std::lock_guard lock(room->mutex);
    room->state.phase = RoomPhase::confirming;
    confirming = room_event(room->state);
  }
  emit_room(*room, confirming);
  EXPECT_EQ(phases, (std::vector<std::string>{"idle", "confirming"}));
}

}  // namespace
}  // namespace quorin::room
