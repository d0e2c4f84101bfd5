/*
 * Keeps the player's window in step with the room state. The page's numbers become a stage in
 * whole pixels, the stage and the main window's origin give a target, and the state's flags decide
 * whether the window is shown. place_player_window applies both, and place_mapped_player_window
 * repeats it once a delayed map has happened. Before acting on a window, the code checks that it
 * still belongs to the player's process.
 */
#include "room/player_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quorin::room {
namespace {

constexpr double kStageLimit = 100000;

std::int32_t at_least_one(std::int32_t size) {
  return size >= 2 ? size : 1;
}

// Signed 32-bit addition that cannot overflow.
std::int32_t screen_sum(std::int32_t a, std::int32_t b) {
  // Widened to 64 bits before adding, so 2147483647 + 10 is held at 2147483647 instead of
  // overflowing.
  const std::int64_t sum = std::int64_t{a} + b;
  if (sum > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

// The attached window while it still is the player's: window ids are reused.
std::optional<platform::NativeWindow> players_window(const RoomState& state) {
  if (!state.attached || !state.pid) return std::nullopt;
  if (!platform::window_of_process(*state.attached, *state.pid)) return std::nullopt;
  return state.attached;
}

}  // namespace

std::int32_t stage_coordinate(double value) {
  if (std::isnan(value)) return 0;
  // std::round rounds halves away from zero.
  return static_cast<std::int32_t>(std::round(std::clamp(value, -kStageLimit, kStageLimit)));
}

platform::WindowRect player_target(const RoomState& state) {
  return {screen_sum(state.origin.x, state.stage.x), screen_sum(state.origin.y, state.stage.y),
          at_least_one(state.stage.width), at_least_one(state.stage.height)};
}

// The size test is needed because player_target never goes below 1 by 1: a collapsed 0 by 0 stage
// would otherwise show as a single pixel.
bool player_wanted_visible(const RoomState& state) {
  return state.ready && state.visible && state.games_tab && !state.minimized && !state.modal &&
         state.stage.width >= 2 && state.stage.height >= 2;
}

void place_player_window(RoomState& state) {
  const auto window = players_window(state);
  if (!window) return;
  const platform::WindowRect target = player_target(state);
  if (platform::window_rect(*window) != target) platform::move_window(*window, target);
  const bool wanted = player_wanted_visible(state);
  // A pending map counts as hidden until it is made: a hide then is the watcher's, after it.
  if (platform::window_visible(*window) == wanted) return;
  if (!wanted) {
    platform::hide_window(*window);
    state.map_pending = false;
    return;
  }
  // Any outcome other than map_pending clears the flag, so the watcher's tick then has nothing
  // left to do.
  state.map_pending = platform::show_window(*window, target) == platform::ShowOutcome::map_pending;
}

void place_mapped_player_window(RoomState& state) {
  if (!state.map_pending) return;
  const auto window = players_window(state);
  if (!window || !platform::window_visible(*window)) return;
  // Cleared before placing, because place_player_window leaves the flag as it is when the
  // visibility already matches; the window would then be placed again at every tick.
  state.map_pending = false;
  place_player_window(state);
}

void place_room_window(Room& room, double x, double y, double width, double height, bool visible) {
  const Rect stage{stage_coordinate(x), stage_coordinate(y), stage_coordinate(width),
                   stage_coordinate(height)};
  std::lock_guard lock(room.mutex);
  RoomState& state = room.state;
  // A repeated report makes no window call, so it does not pull back a window that was moved
  // elsewhere.
  if (state.stage == stage && state.visible == visible) return;
  state.stage = stage;
  state.visible = visible;
  // Without a window the values are only stored, ready for a later placement.
  if (state.attached) place_player_window(state);
}

void raise_ready_player_window(Room& room) {
  std::optional<platform::NativeWindow> window;
  std::uint32_t pid = 0;
  {
    std::lock_guard lock(room.mutex);
    const RoomState& state = room.state;
    if (!state.attached || !state.ready || !state.games_tab || !state.pid) return;
    window = state.attached;
    pid = *state.pid;
  }
  // The process is checked on the copies after unlocking, since the window may have closed and its
  // id been reused.
  if (platform::window_of_process(*window, pid)) platform::bring_to_foreground(*window);
}

}  // namespace quorin::room
