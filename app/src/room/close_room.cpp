#include "room/close_room.h"

#include <mutex>

#include "quorin/platform/native_window.h"

namespace quorin::room {
namespace {

constexpr char kClosedWithoutSaving[] = "The room closed without saving. Your last save is kept.";
constexpr char kCouldNotClose[] = "The room could not be closed.";

std::string timed_out_message(std::chrono::seconds limit) {
  return "The room did not save within " + std::to_string(limit.count()) +
         " seconds and was closed. Your last save is kept.";
}

// Waits, with the lock held at each test, until the room is idle or `limit` has passed since
// `start`. Answers whether it is idle.
bool wait_for_idle(Room& room, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point start,
                   std::chrono::steady_clock::duration limit) {
  for (;;) {
    if (room.state.phase == RoomPhase::idle) return true;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > limit) return false;
    // Read under the lock: a return to idle after the unlock raises the counter past `seen`.
    const std::uint32_t seen = room.changes.value();
    lock.unlock();
    room.changes.wait_while(seen, std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed));
    lock.lock();
  }
}

// The ready player's own window, closed by asking it to save and quit.
bool post_close_to_player(const RoomState& state) {
  if (!state.ready || !state.attached || !state.pid) return false;
  if (!platform::window_of_process(*state.attached, *state.pid)) return false;
  platform::post_close(*state.attached);
  return true;
}

void end_player(const RoomState& state) {
  if (state.open_room) static_cast<void>(state.open_room->player.terminate());
}

}  // namespace

RoomCloseResult close_answer_from_last(const nlohmann::json& last) {
  if (!last.is_object()) return close_result::Failed{kClosedWithoutSaving};
  const nlohmann::json outcome = last.value("outcome", nlohmann::json());
  if (outcome == "stopped") return close_result::Stopped{};
  if (outcome == "saved") return close_result::Saved{};
  const nlohmann::json message = last.value("message", nlohmann::json());
  if (message.is_string()) return close_result::Failed{message.get<std::string>()};
  return close_result::Failed{kClosedWithoutSaving};
}

RoomCloseResult close_room(Room& room, std::chrono::seconds limit) {
  std::unique_lock lock(room.mutex);
  RoomState& state = room.state;
  switch (state.phase) {
    case RoomPhase::idle:
      return close_result::Stopped{};
    case RoomPhase::confirming:
    case RoomPhase::checking:
      state.cancel = true;  // the play worker obeys it at its next step
      break;
    case RoomPhase::starting:
    case RoomPhase::playing:
    case RoomPhase::leaving: {
      state.phase = RoomPhase::leaving;
      if (!post_close_to_player(state)) {
        state.stop = true;
        end_player(state);
      }
      RoomEvent event = room_event(state);
      lock.unlock();
      emit_room(room, std::move(event));
      lock.lock();
      break;
    }
  }

  if (wait_for_idle(room, lock, std::chrono::steady_clock::now(), limit)) {
    return close_answer_from_last(state.last);
  }
  // The limit passed: end the player; the watcher records the end.
  state.stop = true;
  state.save_timed_out = true;
  end_player(state);
  if (wait_for_idle(room, lock, std::chrono::steady_clock::now(), kCloseGrace)) {
    return close_result::Failed{timed_out_message(limit)};
  }
  return close_result::Failed{kCouldNotClose};
}

}  // namespace quorin::room
