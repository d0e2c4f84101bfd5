#include "room/room_watcher.h"

#include <optional>
#include <thread>
#include <utility>

#include "framework/threads.h"
#include "quorin/games/save_check.h"
#include "room/player_window.h"
#include "room/run_end.h"

namespace quorin::room {
namespace {

// The exit code of a player whose process test said it ended; after a failed test the player is
// ended and asked once more, never waited for: an endless wait here would hold the room lock.
std::optional<std::uint32_t> ended_exit_code(
    const games::PlayerProcess& player,
    const Result<std::optional<std::uint32_t>, platform::OsError>& test) {
  if (test) return *test;
  static_cast<void>(player.terminate());
  const auto again = player.exit_code_now();
  if (again && *again) return **again;
  return std::nullopt;
}

// The end of the run, under the lock: the open room is released before the room is idle, so a
// closer woken by the idle room finds the room lock file free.
RoomEvent end_run(RoomState& state, std::optional<games::Status> status, bool status_seen,
                  std::optional<std::uint32_t> exit_code) {
  RunEnd end;
  end.version = state.open_room->version;
  end.account = state.open_room->account;
  const std::filesystem::path save_folder = state.open_room->save_folder;
  state.open_room.reset();  // closes the player's handles and the room lock file
  end.status = std::move(status);
  end.status_seen = status_seen;
  end.save_timed_out = state.save_timed_out;
  end.stop = state.stop;
  end.open_timed_out = state.open_timed_out;
  end.exit_code = exit_code;
  const RoomOutcome outcome = judge_run_end(end, [&](const games::Status& exited) {
    return games::check_room_save(exited, save_folder);
  });
  state.last = room_outcome_json(outcome);
  state.phase = RoomPhase::idle;
  state.pid.reset();
  state.attached.reset();
  state.map_pending = false;
  state.ready = false;
  return room_event(state);
}

}  // namespace

void room_watcher(std::shared_ptr<Room> room, std::uint64_t generation, WatchLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.open_limit;
  bool status_seen = false;
  for (;;) {
    std::this_thread::sleep_for(limits.tick);
    std::unique_lock lock(room->mutex);
    RoomState& state = room->state;
    if (state.generation != generation || !state.open_room) return;

    const games::PlayerProcess& player = state.open_room->player;
    const auto test = player.exit_code_now();
    std::optional<games::Status> status = games::read_status(state.open_room->status_path);
    status_seen = status_seen || status.has_value();
    if (!test || test->has_value()) {
      RoomEvent event =
          end_run(state, std::move(status), status_seen, ended_exit_code(player, test));
      lock.unlock();
      announce_room_change(*room, std::move(event));
      return;
    }

    if (!state.attached && state.pid) {
      if (const auto found = platform::find_owned_window(state.owner, *state.pid)) {
        state.attached = found;
        state.map_pending = false;
        place_player_window(state);  // not ready yet: placed and kept hidden
      }
    }
    place_mapped_player_window(state);

    if (status && reports_ready(*status) && !state.ready && state.attached) {
      state.ready = true;
      if (state.phase == RoomPhase::starting) state.phase = RoomPhase::playing;
      place_player_window(state);
      RoomEvent event = room_event(state);
      lock.unlock();
      raise_ready_player_window(*room);
      emit_room(*room, std::move(event));
      continue;
    }
    if (state.ready) continue;  // a ready run has no time limit

    if (!state.open_timed_out && std::chrono::steady_clock::now() > deadline) {
      state.open_timed_out = true;
      static_cast<void>(state.open_room->player.terminate());  // the end comes at a later tick
    }
  }
}

void start_room_watcher(std::shared_ptr<Room> room, std::uint64_t generation, WatchLimits limits) {
  framework::spawn_thread([room = std::move(room), generation, limits]() mutable {
    room_watcher(std::move(room), generation, limits);
  });
}

}  // namespace quorin::room
