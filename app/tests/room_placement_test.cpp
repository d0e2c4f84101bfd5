// Where the player's window goes and when it is shown, and what the player is started with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "room/play_attempt.h"
#include "room/player_window.h"

namespace quorin::room {
namespace {

TEST(StageCoordinate, RoundsHalvesAwayFromZeroAndClamps) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double given;
    std::int32_t expected;
  };
  // 2.5 to 3 tells rounding away from zero from rounding to even, which would give 2. The last
  // rows matter because converting NaN or an infinity to an int32 is undefined in C++: infinities
  // must stop at the limits and NaN must give 0.
  const Case cases[] = {
      {10.5, 11},      {-10.5, -11},      {2.5, 3},           {2.4999, 2},          {-0.4, 0},
      {1e9, 100000},   {-1e9, -100000},   {100000.4, 100000}, {-100000.6, -100000}, {inf, 100000},
      {-inf, -100000}, {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(stage_coordinate(c.given), c.expected) << c.given;
}

// A ready room on the Games tab with a visible 640x480 stage at (10, 20) in a client area at
// (100, 200).
RoomState shown_state() {
  // minimized and modal are left at RoomState's defaults; this state counts as shown only because
  // both start out false.
  RoomState state;
  state.ready = true;
  state.visible = true;
  state.games_tab = true;
  state.origin = {100, 200};
  state.stage = {10, 20, 640, 480};
  return state;
}

// The target is the client origin plus the stage offset, 100+10 and 200+20. The loop uses a
// negative origin to show that only the size has a floor: -50-5 gives -55 and -60+7 gives -53,
// unclamped.
TEST(PlayerWindowPlace, LiesOverTheStageAndIsNeverSmallerThanOnePixel) {
  EXPECT_EQ(player_target(shown_state()), (platform::WindowRect{110, 220, 640, 480}));
  struct Case {
    std::int32_t size;
    std::int32_t placed;
  };
  const Case sizes[] = {{2, 2}, {1, 1}, {0, 1}, {-3, 1}};
  for (const Case& c : sizes) {
    RoomState state = shown_state();
    state.stage.width = c.size;
    state.stage.height = c.size;
    state.origin = {-50, -60};
    state.stage.x = -5;
    state.stage.y = 7;
    EXPECT_EQ(player_target(state), (platform::WindowRect{-55, -53, c.placed, c.placed})) << c.size;
  }
}

TEST(PlayerWindowPlace, IsShownOnlyWhenEveryConditionHolds) {
  EXPECT_TRUE(player_wanted_visible(shown_state()));
  // Each entry spoils one condition of a state just proven visible, so a failure names its cause.
  // A stage 1 pixel wide counts as hidden, though player_target still gives it a rectangle.
  const std::pair<const char*, std::function<void(RoomState&)>> hide[] = {
      {"not ready", [](RoomState& s) { s.ready = false; }},
      {"stage hidden", [](RoomState& s) { s.visible = false; }},
      {"website tab", [](RoomState& s) { s.games_tab = false; }},
      {"minimized", [](RoomState& s) { s.minimized = true; }},
      {"dialog open", [](RoomState& s) { s.modal = true; }},
      {"width 1", [](RoomState& s) { s.stage.width = 1; }},
      {"height 1", [](RoomState& s) { s.stage.height = 1; }},
      {"width 0", [](RoomState& s) { s.stage.width = 0; }},
      {"height -3", [](RoomState& s) { s.stage.height = -3; }},
  };
  for (const auto& [name, change] : hide) {
    RoomState state = shown_state();
    change(state);
    EXPECT_FALSE(player_wanted_visible(state)) << name;
  }
}

TEST(PlayerRoomOptions, EmbedsAtTheStageAtLeast64By64) {
  struct Case {
    const char* name;
    platform::NativeWindow owner;
    Point origin;
    Rect stage;
    games::Embed embed;
  };
  // Positions are summed as for the placed window, -1920+10 giving -1910, but sizes are raised to
  // 64 instead of 1, each side on its own: -5 by 100 becomes 64 by 100. Owner 0 is passed on
  // unchanged, with the embed still filled in.
  const Case cases[] = {
      {"the stage itself",
       0x2a00001,
       {100, 200},
       {10, 20, 640, 480},
       {0x2a00001, 110, 220, 640, 480}},
      {"63 becomes 64", 7, {0, 0}, {0, 0, 63, 63}, {7, 0, 0, 64, 64}},
      {"never reported", 7, {0, 0}, {0, 0, 0, 0}, {7, 0, 0, 64, 64}},
      {"negative sizes", 7, {0, 0}, {0, 0, -5, 100}, {7, 0, 0, 64, 100}},
      {"negative sums", 7, {-1920, 5}, {10, -30, 64, 65}, {7, -1910, -25, 64, 65}},
      {"owner 0", 0, {3, 4}, {1, 1, 200, 100}, {0, 4, 5, 200, 100}},
  };
  for (const Case& c : cases) {
    RoomState state;
    state.owner = c.owner;
    state.origin = c.origin;
    state.stage = c.stage;
    const games::RoomOptions options = room_options(state, "account-1");
    // Stops the test before an empty embed is dereferenced.
    ASSERT_TRUE(options.embed) << c.name;
    EXPECT_EQ(*options.embed, c.embed) << c.name;
    EXPECT_EQ(options.account, "account-1") << c.name;
    EXPECT_FALSE(options.autoplay) << c.name;
    EXPECT_FALSE(options.screenshot) << c.name;
  }
}

TEST(PlayerRoomOptions, ThePreviousVersionHelpsOnlyWhenItsOkIsTrue) {
  // Only a JSON true counts, not the string "true". The empty array is listed because looking up a
  // string key in an nlohmann array throws, so the answer must be false without such a lookup.
  const std::pair<const char*, bool> cases[] = {
      {R"({"previous":{"label":"Room","ok":true,"version":1}})", true},
      {R"({"previous":{"ok":false,"problem":"x","version":1}})", false},
      {R"({"previous":null})", false},
      {R"({"previous":{"ok":"true"}})", false},
      {R"({"previous":{}})", false},
      {R"({})", false},
      {R"([])", false},
  };
  for (const auto& [status, usable] : cases) {
    EXPECT_EQ(previous_version_usable(nlohmann::json::parse(status)), usable) << status;
  }
}

}  // namespace
}  // namespace quorin::room
