/*
 * Pins down the JSON the room hands out and the counter that wakes its waiters. An outcome is
 * turned into JSON by room_outcome_json, kept in the state's last field and carried inside the
 * record that room_record_json builds. Most checks compare dumped text, so a null key and an
 * absent key are different results: the record writes null for what it lacks, while an outcome
 * leaves the key out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "framework/testing/test_app.h"
#include "room/room.h"
#include "room/room_outcome.h"

namespace quorin::room {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Room> make_room() {
  return new_room(framework::testing::test_app_handle());
}

TEST(RoomRecord, ANewRoomIsIdleWithNothingRunning) {
  auto room = make_room();
  EXPECT_EQ(current_room_json(*room).dump(),
            R"({"account":null,"last":null,"phase":"idle","ready":false,"version":null})");
  EXPECT_EQ(room->state.generation, 0u);
  EXPECT_EQ(room->changes.value(), 0u);
}

TEST(RoomRecord, CarriesTheLastOutcomeAndThePhaseWord) {
  RoomState state;
  state.phase = RoomPhase::leaving;
  state.ready = true;
  RoomOutcome saved;
  saved.outcome = OutcomeKind::saved;
  saved.position = {{1.5, -2, 0}};
  saved.version = 3;
  saved.account = "a-1";
  state.last = room_outcome_json(saved);
  // The account inside last belongs to the outcome; the record's own account stays null because
  // the state has none. Positions are doubles, so -2 is written as -2.0.
  EXPECT_EQ(
      room_record_json(state).dump(),
      R"({"account":null,"last":{"account":"a-1","outcome":"saved","position":[1.5,-2.0,0.0],)"
      R"("version":3},"phase":"leaving","ready":true,"version":null})");
}

TEST(RoomOutcomeJson, OnlyTheKeysThatApplyInByteOrder) {
  RoomOutcome failed = failed_outcome("Sign in first.");
  failed.sign_in = true;
  EXPECT_EQ(room_outcome_json(failed).dump(),
            R"({"message":"Sign in first.","outcome":"failed","signIn":true})");

  RoomOutcome unsaved = failed_outcome("Not saved.");
  unsaved.unsaved = true;
  unsaved.version = 2;
  EXPECT_EQ(room_outcome_json(unsaved).dump(),
            R"({"message":"Not saved.","outcome":"failed","unsaved":true,"version":2})");

  RoomOutcome previous = failed_outcome("Broken pack.");
  // An explicit false is still written, whereas the outcomes above, which never set use_previous,
  // have no such key.
  previous.use_previous = false;
  EXPECT_EQ(room_outcome_json(previous).dump(),
            R"({"message":"Broken pack.","outcome":"failed","usePrevious":false})");

  EXPECT_EQ(room_outcome_json(stopped_outcome()).dump(), R"({"outcome":"stopped"})");
  EXPECT_EQ(room_outcome_json(stopped_outcome(4)).dump(), R"({"outcome":"stopped","version":4})");
}

TEST(RoomOutcomeJson, APositionValueThatIsNotFiniteIsNull) {
  RoomOutcome saved;
  saved.outcome = OutcomeKind::saved;
  saved.position = {
      {std::numeric_limits<double>::infinity(), 2.25, std::numeric_limits<double>::quiet_NaN()}};
  const nlohmann::json value = room_outcome_json(saved);
  // nlohmann writes a non-finite number as null when dumping, so the text alone would not show
  // that the value in memory is already null.
  EXPECT_TRUE(value["position"][0].is_null());
  EXPECT_EQ(value["position"][1], 2.25);
  EXPECT_TRUE(value["position"][2].is_null());
  EXPECT_EQ(value.dump(), R"({"outcome":"saved","position":[null,2.25,null]})");
}

TEST(ChangeCounter, AWaiterWakesOnTheRaiseAndTimesOutWithoutOne) {
  ChangeCounter counter;
  EXPECT_FALSE(counter.wait_while(0, 10ms));
  // Read before the thread starts, so the raise cannot slip in unseen. The 10s below is only an
  // upper limit; the wait should end after about 20ms.
  const std::uint32_t seen = counter.value();
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    counter.raise();
  });
  EXPECT_TRUE(counter.wait_while(seen, 10s));
  raiser.join();
  EXPECT_EQ(counter.value(), seen + 1);
  // A raise that came before the wait is not lost.
  EXPECT_TRUE(counter.wait_while(seen, 0ms));
}

}  // namespace
}  // namespace quorin::room
