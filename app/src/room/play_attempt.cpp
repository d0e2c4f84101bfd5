/*
 * Takes a room from idle through confirming and checking to starting, or back to idle with an
 * outcome in `last`. The order is open_play_attempt, enter_checking, then hand_player_to_room,
 * with fail_room for an attempt that ends early. Each step changes the state and builds its event
 * under the room's mutex, then sends the event after unlocking. Moves to checking or idle are sent
 * with announce_room_change, the others with emit_room. A cancel set by close_room takes effect at
 * enter_checking or hand_player_to_room.
 */
#include "room/play_attempt.h"

#include <algorithm>
#include <mutex>

#include "room/player_window.h"
#include "room/room_outcome.h"

namespace quorin::room {
namespace {

constexpr std::int32_t kSmallestEmbed = 64;

nlohmann::json stopped_json() {
  return room_outcome_json(stopped_outcome());
}

// Closes the open room's handles and its room lock file; the player is not touched.
void release_open_room(games::OpenRoom open) {
  // Taking `open` by value is the whole work: destroying the parameter releases what it holds
  // before the caller's next statement.
  static_cast<void>(open);
}

}  // namespace

bool open_play_attempt(Room& room, bool update_busy) {
  std::unique_lock lock(room.mutex);
  RoomState& state = room.state;
  if (update_busy) {
    // Tested and failed in one hold: a Play accepted in between must not be made idle.
    if (state.phase != RoomPhase::idle) return false;
    RoomEvent event = fail_room_locked(state, kUpdatingMessage, nlohmann::json::object());
    lock.unlock();
    announce_room_change(room, std::move(event));
    return false;
  }
  if (state.phase == RoomPhase::idle) {
    state.phase = RoomPhase::confirming;
    ++state.generation;
    // Flags of an earlier run must not reach this one: a cancel left by close_room would make
    // enter_checking stop the new attempt at once.
    state.cancel = false;
    state.stop = false;
    state.open_timed_out = false;
    state.save_timed_out = false;
    state.last = nullptr;
    RoomEvent event = room_event(state);
    lock.unlock();
    emit_room(room, std::move(event));
    return true;
  }
  // raise_ready_player_window locks the same mutex, which one thread cannot lock twice.
  lock.unlock();
  raise_ready_player_window(room);
  return false;
}

RoomEvent fail_room_locked(RoomState& state, std::string message, const nlohmann::json& extra) {
  state.phase = RoomPhase::idle;
  nlohmann::json outcome = room_outcome_json(failed_outcome(std::move(message)));
  // Members of `extra` are written last, so one named "outcome" or "message" replaces the value
  // set above.
  for (const auto& [key, value] : extra.items()) outcome[key] = value;
  state.last = std::move(outcome);
  return room_event(state);
}

void fail_room(Room& room, std::string message, const nlohmann::json& extra) {
  std::unique_lock lock(room.mutex);
  RoomEvent event = fail_room_locked(room.state, std::move(message), extra);
  lock.unlock();
  announce_room_change(room, std::move(event));
}

bool enter_checking(Room& room) {
  std::unique_lock lock(room.mutex);
  RoomState& state = room.state;
  // Read once, so the phase and the answer agree. A cancel that arrives after the unlock is met in
  // hand_player_to_room.
  const bool cancelled = state.cancel;
  if (cancelled) {
    state.phase = RoomPhase::idle;
    state.last = stopped_json();
  } else {
    state.phase = RoomPhase::checking;
  }
  RoomEvent event = room_event(state);
  lock.unlock();
  announce_room_change(room, std::move(event));
  return !cancelled;
}

games::RoomOptions room_options(const RoomState& state, std::string account) {
  games::RoomOptions options;
  games::Embed embed;
  embed.wid = static_cast<std::int64_t>(state.owner);
  const platform::WindowRect target = player_target(state);
  embed.x = target.x;
  embed.y = target.y;
  // The size comes from the stage, not from `target`, whose floor is 1. A width of 10 becomes 64
  // and 800 stays 800; a negative width also becomes 64 instead of turning into a huge unsigned
  // number.
  embed.width = static_cast<std::uint32_t>(std::max(state.stage.width, kSmallestEmbed));
  embed.height = static_cast<std::uint32_t>(std::max(state.stage.height, kSmallestEmbed));
  options.embed = embed;
  options.account = std::move(account);
  return options;
}

games::RoomOptions current_room_options(Room& room, std::string account) {
  std::lock_guard lock(room.mutex);
  return room_options(room.state, std::move(account));
}

bool previous_version_usable(const nlohmann::json& games_status) {
  if (!games_status.is_object()) return false;
  const auto previous = games_status.find("previous");
  if (previous == games_status.end() || !previous->is_object()) return false;
  const auto ok = previous->find("ok");
  // get<bool> throws on another type, so the type is tested first; a 1 or "true" counts as not
  // usable.
  return ok != previous->end() && ok->is_boolean() && ok->get<bool>();
}

void hand_player_to_room(const std::shared_ptr<Room>& room, games::OpenRoom open,
                         WatchLimits limits) {
  std::unique_lock lock(room->mutex);
  RoomState& state = room->state;
  if (state.cancel) {
    // The player goes, and with it the room lock file, before the room is idle: a closer woken
    // by the idle room must find the lock free.
    if (open.player.terminate()) static_cast<void>(open.player.wait());
    release_open_room(std::move(open));
    state.phase = RoomPhase::idle;
    state.last = stopped_json();
    RoomEvent event = room_event(state);
    lock.unlock();
    announce_room_change(*room, std::move(event));
    return;
  }
  // The id is read before the next line moves `open` away.
  state.pid = static_cast<std::uint32_t>(open.player.id());
  state.open_room.emplace(std::move(open));
  state.phase = RoomPhase::starting;
  // The window and flags of an earlier run are cleared, so nothing pairs an old window with the
  // new process id.
  state.attached.reset();
  state.map_pending = false;
  state.ready = false;
  const std::uint64_t generation = state.generation;
  RoomEvent event = room_event(state);
  lock.unlock();
  emit_room(*room, std::move(event));
  // Started last, so the starting event goes out before anything the watcher sends. The generation
  // was copied under the lock, since the state may change once it is released.
  start_room_watcher(room, generation, limits);
}

}  // namespace quorin::room
