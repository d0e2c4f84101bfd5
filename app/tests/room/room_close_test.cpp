// Closing a room, and every end of a run that the watcher judges, each from a stand-in mode: the
// close's answer, the room's own outcome, the events and the room lock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "quorin/games/player_status.h"
#include "quorin/platform/lock_file.h"
#include "room/close_room.h"
#include "room/play_attempt.h"
#include "room/room_rig.h"
#include "testing/harness.h"
#include "testing/temp_folder.h"

namespace quorin::room {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using close_result::Failed;
using close_result::Saved;
using close_result::Stopped;
using testing::eventually;
using testing::RoomRig;

// One run and how it is closed. The caller's answer and the room's own outcome are kept apart
// because they can differ: at a 3 second limit the answer names the seconds, while the outcome
// says "in time".
struct CloseCase {
  const char* name;
  nlohmann::json behaviour;
  std::chrono::seconds limit;
  // False for a player that never gets as far as playing; the test then closes it while it is
  // starting.
  bool wait_until_playing;
  RoomCloseResult answer;
  // Compared as text with dump(), which writes an object's members in alphabetical order, so these
  // strings must keep that order.
  const char* last;  // the room's own outcome
};

const CloseCase close_cases[] = {
    {"saved", nlohmann::json::object(), 15s, true, Saved{},
     R"({"account":"account-1","outcome":"saved","position":[0.0,0.0,0.0],"version":1})"},
    {"save check failed",
     {{"saveOffset", 1}},
     15s,
     true,
     Failed{"The room closed, but the save on disk does not hold the position the room reported. "
            "Your previous save is kept; play again to continue."},
     R"({"message":"The room closed, but the save on disk does not hold the position the room )"
     R"(reported. Your previous save is kept; play again to continue.","outcome":"failed",)"
     R"("unsaved":true,"version":1})"},
    {"not ready: ended",
     {{"ready", false}},
     15s,
     false,
     Stopped{},
     R"({"outcome":"stopped","version":1})"},
    {"no window: ended",
     {{"window", "none"}},
     15s,
     false,
     Stopped{},
     R"({"outcome":"stopped","version":1})"},
    {"ended otherwise",
     {{"state", "ready"}},
     15s,
     true,
     Failed{"The room closed unexpectedly. Your last save is kept; play again to continue."},
     R"({"message":"The room closed unexpectedly. Your last save is kept; play again to )"
     R"(continue.","outcome":"failed","version":1})"},
    {"the limit passes",
     {{"stop", "hang"}},
     3s,
     true,
     Failed{"The room did not save within 3 seconds and was closed. Your last save is kept."},
     R"({"message":"The room did not save in time and was closed. Your last save is kept; play )"
     R"(again to continue.","outcome":"failed","version":1})"},
};

class CloseRoom : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRoom, AnswersHowTheRoomEnded) {
  const CloseCase& c = GetParam();
  RoomRig rig(c.behaviour);
  ASSERT_TRUE(rig.start());
  if (c.wait_until_playing) {
    ASSERT_FALSE(rig.wait_for_phase("playing").is_null());
  } else {
    ASSERT_FALSE(rig.wait_for_phase("starting").is_null());
    // The phase alone does not show that the player has written anything. A readable status makes
    // sure that the close meets a running player, not one that could be judged as never started.
    ASSERT_TRUE(eventually([&] { return games::read_status(rig.status_path()).has_value(); }));
  }
  // Counted before the close, so that the records of the opening are left out of what is judged
  // below.
  const std::size_t before = rig.events().size();
  EXPECT_EQ(close_room(rig.room(), c.limit), c.answer);
  // Leaving, then the end of the run (sent just after the closer was woken); a leaving record
  // that arrives after the end is dropped.
  ASSERT_FALSE(rig.wait_for_phase("idle", before).is_null());
  auto events = rig.events();
  // With 4 events before the close and 6 in all, erasing the first 4 leaves leaving and idle; with
  // 5 in all, idle alone.
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_FALSE(events.empty());
  ASSERT_LE(events.size(), 2u);
  if (events.size() == 2) {
    EXPECT_EQ(events.front()["phase"], "leaving");
  }
  EXPECT_EQ(events.back()["phase"], "idle");
  EXPECT_EQ(events.back()["account"], nullptr);
  EXPECT_EQ(events.back()["last"].dump(), c.last);
  EXPECT_TRUE(rig.room_lock_free());
}

// Test names may hold only letters, digits and underscores, so "not ready: ended" becomes
// "not_ready__ended". Two cases must not become equal this way, as the names have to be unique.
std::string close_case_name(const ::testing::TestParamInfo<CloseCase>& param) {
  std::string name = param.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseRoom, ::testing::ValuesIn(close_cases), close_case_name);

TEST(CloseRoomAnswer, AnIdleRoomIsStoppedAtOnceWithoutAnEvent) {
  RoomRig rig;
  EXPECT_EQ(close_room(rig.room(), 15s), RoomCloseResult(Stopped{}));
  EXPECT_TRUE(rig.events().empty());
}

TEST(CloseRoomAnswer, PlayRightAfterASavedCloseOpens) {
  RoomRig rig;
  ASSERT_TRUE(rig.start_playing());
  ASSERT_EQ(close_room(rig.room(), 15s), RoomCloseResult(Saved{}));
  const std::size_t before = rig.events().size();
  ASSERT_TRUE(rig.start());
  EXPECT_FALSE(rig.wait_for_phase("playing", before).is_null());
  EXPECT_EQ(rig.events()[before]["last"], nullptr) << "a new Play clears the last outcome";
  EXPECT_EQ(close_room(rig.room(), 15s), RoomCloseResult(Saved{}));
  // Read from the room's state, since the idle event may still be on its way when close_room
  // answers.
  EXPECT_EQ(current_room_json(rig.room())["last"]["position"].dump(), "[0.0,0.0,0.0]");
}

// The player reports its save and "exited" at readiness, then ignores the close: the limit passes
// and the player is ended, yet the run's own outcome is the confirmed save.
TEST(CloseRoomAnswer, ASaveSeenAfterTheLimitStillGivesTheTimeOutAnswer) {
  // The test writes the save itself, at the position [0, 0, 0], so that a player that ignores the
  // close still has a save on disk to bear out its report.
  RoomRig rig(
      nlohmann::json{{"readyState", "exited"}, {"extra", {{"saved", true}}}, {"stop", "hang"}});
  ::quorin::testing::write_file(rig.save_file(), R"({"position": [0, 0, 0]})");
  ASSERT_TRUE(rig.start_playing());
  EXPECT_EQ(close_room(rig.room(), 3s),
            RoomCloseResult(Failed{
                "The room did not save within 3 seconds and was closed. Your last save is kept."}));
  // The answer was settled by the limit; the outcome is judged from the status and the save, and
  // so can still be "saved".
  EXPECT_EQ(current_room_json(rig.room())["last"]["outcome"], "saved");
}

TEST(RunEnds, APlayerNeverReadyIsEndedAtTheOpenLimit) {
  RoomRig rig(nlohmann::json{{"ready", false}});
  // Short limits are passed in here; with the defaults the same end takes a minute, as
  // RunEndsSlowTest shows.
  ASSERT_TRUE(rig.start({50ms, 500ms}));
  EXPECT_EQ(rig.wait_for_idle_outcome().dump(),
            R"({"message":"The room did not open inside Quorin in time. Try again.","outcome":)"
            R"("failed","version":1})");
  EXPECT_TRUE(rig.room_lock_free());
}

TEST(RunEnds, AStateThatIsNotExactlyReadyNeverOpensTheRoom) {
  RoomRig rig(nlohmann::json{{"readyState", "Ready"}, {"frames", 0}});
  ASSERT_TRUE(rig.start({50ms, 700ms}));
  EXPECT_EQ(rig.wait_for_idle_outcome()["message"],
            "The room did not open inside Quorin in time. Try again.");
  // The message alone would not rule out a room that opened first and failed later, so every event
  // is looked at.
  for (const auto& event : rig.events()) EXPECT_NE(event["phase"], "playing");
}

TEST(RunEnds, APlayerThatNeverWroteItsStatusDidNotStart) {
  // An unknown member in the payload: the stand-in refuses it before anything, exit 4.
  auto rig = RoomRig::with_payload(R"({"no such member": 1})");
  ASSERT_TRUE(rig->start());
  // The exit code goes into the message, and usePrevious is set, which the failed outcomes of
  // players that had reached playing do not carry.
  EXPECT_EQ(rig->wait_for_idle_outcome().dump(),
            R"({"message":"The room did not start (exit 4). Return to the previous version to )"
            R"(keep playing.","outcome":"failed","usePrevious":true,"version":1})");
}

TEST(RunEnds, APlayerKilledByAnotherProgramEndedUnexpectedly) {
  RoomRig rig;
  ASSERT_TRUE(rig.start_playing());
  {
    // The state is shared with the room's other threads. The lock ends with this block, before the
    // wait, so that they can go on to end the run.
    std::lock_guard lock(rig.room().mutex);
    // Ends the process without going through close_room, so no stop was asked for and the end
    // counts as unexpected.
    ASSERT_TRUE(rig.room().state.open_room->player.terminate());
  }
  EXPECT_EQ(rig.wait_for_idle_outcome()["message"],
            "The room closed unexpectedly. Your last save is kept; play again to continue.");
}

// --- attempts that have not started ------------------------------------------------------------

TEST(CloseAttempt, DuringConfirmingTheWorkersNextStepStops) {
  RoomRig rig;
  // No worker is started: the test takes the worker's steps itself and so decides what happens
  // before the close and what after it.
  ASSERT_TRUE(open_play_attempt(rig.room(), false));
  // close_room waits for the attempt to end, which here needs a later step of this thread, so it
  // runs on another one.
  auto closing = std::async(std::launch::async, [&] { return close_room(rig.room(), 15s); });
  // Without this wait enter_checking could run before the close was noted, and would then succeed.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.room().mutex);
    return rig.room().state.cancel;
  }));
  EXPECT_EQ(rig.events().size(), 1u) << "the close sends no event of its own";
  // Finding the cancel, this step ends the attempt as stopped, which lets the waiting close
  // answer.
  EXPECT_FALSE(enter_checking(rig.room()));
  EXPECT_EQ(closing.get(), RoomCloseResult(Stopped{}));
  // The outcome has no version, unlike that of a stopped run whose player had started.
  EXPECT_EQ(rig.events().back().dump(),
            R"({"account":null,"last":{"outcome":"stopped"},"phase":"idle","ready":false,)"
            R"("version":null})");
  EXPECT_TRUE(rig.room_lock_free());
}

TEST(CloseAttempt, DuringCheckingAStartedPlayerIsEndedAndTheRoomLockIsFree) {
  RoomRig rig;
  ASSERT_TRUE(open_play_attempt(rig.room(), false));
  ASSERT_TRUE(enter_checking(rig.room()));
  auto closing = std::async(std::launch::async, [&] { return close_room(rig.room(), 15s); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.room().mutex);
    return rig.room().state.cancel;
  }));
  // The cancel does not keep play_room from starting a player; it takes effect when the player is
  // handed over.
  auto open = rig.games().play_room(current_room_options(rig.room(), testing::kAccount));
  ASSERT_TRUE(open) << open.error();
  // Taken now, because the hand-over below moves the player away.
  const auto pid = open->player.id();
  hand_player_to_room(rig.handle(), std::move(open).value());
  EXPECT_EQ(closing.get(), RoomCloseResult(Stopped{}));
  EXPECT_TRUE(rig.room_lock_free()) << "free as soon as the close answers";
  EXPECT_EQ(current_room_json(rig.room())["last"].dump(), R"({"outcome":"stopped"})");
  // The exe link is looked at rather than the folder, which stays for a process that has ended but
  // has not been waited for.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/exe")) << "the player is gone";
}

// Holds saves/adoption.lock of the data folder `argument` until it is killed.
const bool hold_adoption_registered =
    ::quorin::testing::register_harness_action("hold-adoption", [](const std::string& data) {
      // The lock lasts as long as this variable, and the endless loop below keeps it in scope;
      // killing the process frees it. The "holding" file is written only once the lock is held, so
      // it tells the test when to go on.
      auto lock = platform::lock_file(fs::path(data) / "saves" / "adoption.lock");
      if (!lock) return 1;
      ::quorin::testing::write_file(fs::path(data) / "holding", "");
      for (;;) std::this_thread::sleep_for(1h);
    });

// A play_room held in its adoption step keeps the room checking past the limit and the grace.
TEST(CloseAttempt, ARoomStillCheckingAfterTheGraceCouldNotBeClosed) {
  RoomRig rig;
  ::quorin::testing::write_file(rig.data() / "saves" / "room" / "save.json",
                                R"({"position": [1, 2, 3]})");
  auto holder = ::quorin::testing::start_harness("hold-adoption", rig.data().string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(::quorin::testing::wait_for_path(rig.data() / "holding", 10s));
  ASSERT_TRUE(open_play_attempt(rig.room(), false));
  ASSERT_TRUE(enter_checking(rig.room()));
  // play_room blocks on the held lock, so it gets a thread of its own while this one closes the
  // room.
  auto playing = std::async(std::launch::async, [&] {
    return rig.games().play_room(current_room_options(rig.room(), testing::kAccount));
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(close_room(rig.room(), 1s), RoomCloseResult(Failed{"The room could not be closed."}));
  // The limit of 1 second has passed and then a grace of at least 5 more, 6 in all, before the
  // close gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  {
    std::lock_guard lock(rig.room().mutex);
    const RoomState& state = rig.room().state;
    EXPECT_EQ(state.phase, RoomPhase::checking);
    // The failed close leaves its requests standing, which is what ends the player that arrives
    // later.
    EXPECT_TRUE(state.cancel && state.stop && state.save_timed_out);
  }
  // Killing the holder frees the adoption lock, and the waiting play_room then completes with a
  // player.
  ASSERT_TRUE(holder->terminate());
  auto open = playing.get();
  ASSERT_TRUE(open) << open.error();
  // The cancel is still set, so the late player is ended instead of opening the room, and the
  // outcome is stopped although the close had answered that it failed.
  hand_player_to_room(rig.handle(), std::move(open).value());
  EXPECT_EQ(current_room_json(rig.room())["last"].dump(), R"({"outcome":"stopped"})");
  EXPECT_TRUE(rig.room_lock_free());
}

// --- the real limits ---------------------------------------------------------------------------

TEST(CloseRoomSlowTest, AHungPlayerIsEndedAfterFifteenSeconds) {
  RoomRig rig(nlohmann::json{{"stop", "hang"}});
  ASSERT_TRUE(rig.start_playing());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      close_room(rig.room(), 15s),
      RoomCloseResult(Failed{
          "The room did not save within 15 seconds and was closed. Your last save is kept."}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(rig.room_lock_free());
}

TEST(RunEndsSlowTest, APlayerNotReadyWithinAMinuteIsEnded) {
  RoomRig rig(nlohmann::json{{"ready", false}});
  // Taken before the start, so the measured time covers the whole open limit.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.start());
  // The wait of 90 seconds has to be longer than the minute under test, or it would give up before
  // the outcome came.
  EXPECT_EQ(rig.wait_for_idle_outcome(0, 90s)["message"],
            "The room did not open inside Quorin in time. Try again.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace quorin::room
