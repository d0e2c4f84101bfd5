// One run of the room with a real stand-in player: its window found, laid over the stage and
// shown only when it may be seen, the room playing once the player is ready with its window, and
// every way a run ends judged from what the player did.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "quorin/games/player_status.h"
#include "room/close_room.h"
#include "room/play_attempt.h"
#include "room/player_window.h"
#include "room/room_rig.h"
#include "window_manager_x11.h"
#include "x11_desk.h"

namespace quorin::room {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RoomRig;

nlohmann::json playing(RoomRig& rig) {
  return rig.wait_for_phase("playing");
}

std::optional<std::uint32_t> current_pid(Room& room) {
  std::lock_guard lock(room.mutex);
  return room.state.pid;
}

void change_state(Room& room, const std::function<void(RoomState&)>& change) {
  std::lock_guard lock(room.mutex);
  change(room.state);
  if (room.state.attached) place_player_window(room.state);
}

TEST(RoomRun, TheReadyPlayersWindowLiesOverTheStageShownAndFocused) {
  RoomRig rig;
  ASSERT_TRUE(rig.start());
  const nlohmann::json record = playing(rig);
  ASSERT_FALSE(record.is_null()) << rig.events().size();
  EXPECT_EQ(record.dump(),
            R"({"account":"account-1","last":null,"phase":"playing","ready":true,"version":1})");
  const auto window = rig.logged_window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(eventually([&] { return rig.desk().shown(*window); }));
  EXPECT_EQ(rig.desk().rect(*window), std::optional(RoomRig::kStageOnScreen));
  EXPECT_TRUE(eventually([&] { return rig.desk().foreground() == *window; }));

  // The phases the page saw: confirming, checking, starting, playing.
  std::vector<std::string> phases;
  for (const auto& event : rig.events()) phases.push_back(event["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"confirming", "checking", "starting", "playing"}));
}

TEST(RoomRun, TheWindowIsShownExactlyWhileThePersonCanSeeTheStage) {
  RoomRig rig;
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  ASSERT_TRUE(eventually([&] { return rig.desk().shown(*window); }));
  const std::pair<const char*, std::function<void(RoomState&, bool)>> conditions[] = {
      {"website tab", [](RoomState& s, bool hide) { s.games_tab = !hide; }},
      {"minimized", [](RoomState& s, bool hide) { s.minimized = hide; }},
      {"dialog open", [](RoomState& s, bool hide) { s.modal = hide; }},
      {"stage hidden", [](RoomState& s, bool hide) { s.visible = !hide; }},
      {"stage 1 wide", [](RoomState& s, bool hide) { s.stage.width = hide ? 1 : 320; }},
  };
  // Named members, not a structured binding: clang 14 cannot capture one in a lambda.
  for (const auto& condition : conditions) {
    const char* const name = condition.first;
    const auto& set = condition.second;
    change_state(rig.room(), [&](RoomState& s) { set(s, true); });
    EXPECT_TRUE(eventually([&] { return !rig.desk().shown(*window); })) << name;
    change_state(rig.room(), [&](RoomState& s) { set(s, false); });
    EXPECT_TRUE(eventually([&] { return rig.desk().shown(*window); })) << name;
  }
}

TEST(RoomRun, AStageReportedAgainLeavesAWindowMovedBySomeoneElseAlone) {
  RoomRig rig;
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  place_room_window(rig.room(), 10, 20, 320, 240, true);  // what the room already holds
  const platform::WindowRect elsewhere{500, 400, 100, 90};
  rig.desk().move(*window, elsewhere);
  place_room_window(rig.room(), 10.4, 19.6, 320, 240, true);  // the same after rounding
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.desk().rect(*window), std::optional(elsewhere));

  place_room_window(rig.room(), 30.5, -20.5, 400.2, 300, true);
  const platform::WindowRect moved{131, 179, 400, 300};
  EXPECT_TRUE(eventually([&] { return rig.desk().rect(*window) == moved; }));
  place_room_window(rig.room(), 30.5, -20.5, 400.2, 300, false);
  EXPECT_TRUE(eventually([&] { return !rig.desk().shown(*window); }));
  EXPECT_EQ(rig.desk().rect(*window), std::optional(moved)) << "hidden where it was placed";
}

// The X server hands a new client the lowest free slot, so the second player's window gets the
// first one's id; nothing of the first play's placement may reach it.
TEST(RoomRun, ASecondPlayLaysItsWindowOverTheStageAsItIsThen) {
  RoomRig rig;
  const auto first = rig.start_playing();
  ASSERT_TRUE(first);
  place_room_window(rig.room(), 30, 40, 300, 200, true);
  const platform::WindowRect moved{130, 240, 300, 200};
  ASSERT_TRUE(eventually([&] { return rig.desk().rect(*first) == moved; }));
  ASSERT_EQ(close_room(rig.room(), 15s), RoomCloseResult(close_result::Saved{}));

  place_room_window(rig.room(), 10, 20, 320, 240, true);  // no window: only stored
  const std::size_t before = rig.events().size();
  ASSERT_TRUE(rig.start());
  ASSERT_FALSE(rig.wait_for_phase("playing", before).is_null());
  const auto second = rig.logged_window();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first) << "the case needs the first window's id given again";
  ASSERT_TRUE(eventually([&] { return rig.desk().shown(*second); }));
  std::this_thread::sleep_for(200ms);  // a move back to the first play's stage would have come
  EXPECT_EQ(rig.desk().rect(*second), std::optional(RoomRig::kStageOnScreen));
}

TEST(RoomRun, AWindowThatTheWindowManagerPutsElsewhereWhenItMapsItIsPlacedAgain) {
  RoomRig rig;
  const platform::WindowRect elsewhere{500, 400, 100, 90};
  platform::testing::PlacingWindowManager manager(rig.display(), elsewhere);
  ASSERT_TRUE(manager.running());
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  ASSERT_TRUE(eventually([&] { return manager.maps_placed() == 1; }));
  EXPECT_TRUE(eventually([&] { return rig.desk().rect(*window) == RoomRig::kStageOnScreen; }))
      << "left where the window manager put it";
  EXPECT_TRUE(rig.desk().shown(*window));

  // And after every later map.
  change_state(rig.room(), [](RoomState& s) { s.games_tab = false; });
  ASSERT_TRUE(eventually([&] { return !rig.desk().shown(*window); }));
  change_state(rig.room(), [](RoomState& s) { s.games_tab = true; });
  ASSERT_TRUE(eventually([&] { return manager.maps_placed() == 2; }));
  EXPECT_TRUE(eventually([&] { return rig.desk().rect(*window) == RoomRig::kStageOnScreen; }));
}

struct LateMapCase {
  const char* name;
  bool hidden_meanwhile;  // the Games tab left while the manager still holds the map
};

const LateMapCase late_map_cases[] = {{"shown", false}, {"hidden_meanwhile", true}};

class LateMap : public ::testing::TestWithParam<LateMapCase> {};

// A window manager that maps the window long after the room's show: the window is placed, or
// hidden, once it is mapped.
TEST_P(LateMap, TheWindowIsPlacedOnceTheWindowManagerMapsIt) {
  RoomRig rig;
  const platform::WindowRect elsewhere{500, 400, 100, 90};
  platform::testing::PlacingWindowManager manager(rig.display(), elsewhere);
  ASSERT_TRUE(manager.running());
  manager.hold_maps();
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  ASSERT_TRUE(eventually([&] { return manager.maps_held() == 1; })) << "the show at readiness";
  if (GetParam().hidden_meanwhile) {
    change_state(rig.room(), [](RoomState& s) { s.games_tab = false; });
  }
  EXPECT_FALSE(rig.desk().shown(*window));

  manager.release_maps();
  ASSERT_TRUE(eventually([&] { return manager.maps_placed() == 1; }));
  const bool wanted = !GetParam().hidden_meanwhile;
  EXPECT_TRUE(eventually([&] {
    return rig.desk().shown(*window) == wanted &&
           rig.desk().rect(*window) == RoomRig::kStageOnScreen;
  })) << "left where the window manager put it";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.desk().shown(*window), wanted);
  EXPECT_EQ(rig.desk().rect(*window), std::optional(RoomRig::kStageOnScreen));
}

INSTANTIATE_TEST_SUITE_P(Cases, LateMap, ::testing::ValuesIn(late_map_cases),
                         [](const auto& param) { return std::string(param.param.name); });

// A hide and a show close together: openbox lets the window go, clearing its state, and takes it
// again before the player has heard of either. What openbox holds comes out at its next change
// of the window's state.
TEST(RoomRun, UnderOpenboxThePlayersWindowStaysOutOfTheTaskbarThroughAHideAndAShow) {
  RoomRig rig;
  platform::testing::WindowManager openbox(rig.display());
  ASSERT_TRUE(openbox.running());
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  desktop_testing::Desk desktop(rig.display());
  const auto states_hold = [&](const std::vector<std::string>& wanted) {
    const auto states = desktop.window_states(*window);
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& state) {
      return std::find(states.begin(), states.end(), state) != states.end();
    });
  };
  const std::vector<std::string> skip{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
  ASSERT_TRUE(eventually([&] { return rig.desk().shown(*window) && states_hold(skip); }));

  const auto pid = static_cast<pid_t>(*current_pid(rig.room()));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  change_state(rig.room(), [](RoomState& s) { s.games_tab = false; });
  ASSERT_TRUE(eventually([&] { return desktop.window_states(*window).empty(); }))
      << "let go by openbox";
  change_state(rig.room(), [](RoomState& s) { s.games_tab = true; });
  ASSERT_TRUE(eventually([&] { return rig.desk().shown(*window); }));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);

  desktop.add_window_state(*window, "_NET_WM_STATE_ABOVE");
  std::vector<std::string> wanted = skip;
  wanted.push_back("_NET_WM_STATE_ABOVE");
  EXPECT_TRUE(eventually([&] { return states_hold(wanted); }))
      << ::testing::PrintToString(desktop.window_states(*window));
}

TEST(RoomRun, APlayReadyBeforeItsWindowWaitsForTheWindow) {
  RoomRig rig(nlohmann::json{{"windowMs", 700}});
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(eventually([&] {
    const auto status = games::read_status(rig.status_path());
    return status && status->state == "ready";
  }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(current_room_json(rig.room())["phase"], "starting") << "no window yet";
  ASSERT_FALSE(playing(rig).is_null());
  EXPECT_TRUE(rig.logged_window(0ms)) << "playing only once the window exists";
}

TEST(RoomRun, FramesCountAsReadyWhateverTheState) {
  RoomRig rig(nlohmann::json{{"readyState", "running"}});
  ASSERT_TRUE(rig.start());
  EXPECT_FALSE(playing(rig).is_null());
}

TEST(RoomRun, PlayDuringARunChangesNothingButRaisesTheWindow) {
  RoomRig rig;
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  // The room has given the player the focus before the person takes it back.
  ASSERT_TRUE(eventually([&] { return rig.desk().foreground() == *window; }));
  rig.desk().focus(rig.owner());
  ASSERT_TRUE(eventually([&] { return rig.desk().foreground() == rig.owner(); }));
  const std::size_t sent = rig.events().size();
  const nlohmann::json before = current_room_json(rig.room());
  EXPECT_FALSE(open_play_attempt(rig.room(), false));
  EXPECT_EQ(current_room_json(rig.room()), before);
  EXPECT_EQ(rig.room().state.generation, 1u);
  EXPECT_TRUE(eventually([&] { return rig.desk().foreground() == *window; }));
  EXPECT_FALSE(open_play_attempt(rig.room(), true)) << "while an update runs: not even raised";
  EXPECT_EQ(current_room_json(rig.room()), before);
  EXPECT_EQ(rig.events().size(), sent);
}

TEST(RoomRun, AWindowDestroyedMidRunBreaksNothing) {
  RoomRig rig;
  const auto window = rig.start_playing();
  ASSERT_TRUE(window);
  rig.desk().destroy(*window);
  place_room_window(rig.room(), 1, 2, 300, 200, true);
  change_state(rig.room(), [](RoomState& s) { s.games_tab = false; });
  raise_ready_player_window(rig.room());
  EXPECT_EQ(close_room(rig.room(), 15s), RoomCloseResult(close_result::Stopped{}));
  EXPECT_EQ(current_room_json(rig.room())["last"].dump(), R"({"outcome":"stopped","version":1})");
  EXPECT_TRUE(rig.room_lock_free());
}

}  // namespace
}  // namespace quorin::room
