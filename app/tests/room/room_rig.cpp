/*
 * Puts a signed pack in a temporary folder, opens a game library on it and creates a room whose
 * sink appends each record to a log shared with the test. The constructor then fills in the room
 * state an attempt starts from, and start() takes the attempt from the gate to a running player.
 * From there the waiting methods follow the room by scanning that log under its mutex. Setup
 * errors become test failures and not exceptions, so the rig can exist without a library, and
 * start() then returns false.
 */
#include "room/room_rig.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/testing/test_app.h"
#include "quorin/games/saves.h"
#include "room/play_attempt.h"
#include "testing/memory_session_store.h"
#include "testing/signed_pack.h"
#include "testing/stand_in_player.h"

namespace quorin::room::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RoomRig::RoomRig(const nlohmann::json& behaviour) : RoomRig(RawPayload{}, behaviour.dump()) {}

std::unique_ptr<RoomRig> RoomRig::with_payload(const std::string& payload) {
  // The constructor is private, so std::make_unique could not call it. The text goes in unparsed
  // and need not be valid JSON.
  return std::unique_ptr<RoomRig>(new RoomRig(RawPayload{}, payload));
}

// desk_ can take the name here because display_ is declared before it and so is constructed first.
RoomRig::RoomRig(RawPayload, std::string payload) : desk_(display_.name()) {
  // The room and the player it starts reach the display named in the environment.
  if (!display_.running()) ADD_FAILURE() << "Xvfb did not start";
  setenv("DISPLAY", display_.name().c_str(), 1);
  ::quorin::testing::SignedPackOptions pack;
  pack.pack.payload = std::move(payload);
  ::quorin::testing::write_signed_pack(shipped_.path(), pack);
  games::GamesConfig config;
  config.endpoints = games::ServiceEndpoints{"https://127.0.0.1:9", std::nullopt};
  config.data_folder = data_.path();
  config.shipped_pack_folder = shipped_.path();
  config.player_exe = ::quorin::testing::stand_in_player();
  config.trusted_keys = ::quorin::testing::test_public_key_base64("pack-test-1");
  config.session_store = std::make_unique<::quorin::testing::MemorySessionStore>(
      std::make_shared<::quorin::testing::StoredSession>());
  auto opened = games::open_games(std::move(config));
  if (!opened) {
    ADD_FAILURE() << "open_games: " << opened.error();
  } else {
    games_ = std::move(opened).value();
  }

  room_ =
      new_room(framework::testing::test_app_handle(), [log = log_](const nlohmann::json& record) {
        std::lock_guard lock(log->mutex);
        log->records.push_back(record);
        log->changed.notify_all();
      });
  owner_ = desk_.make_owner();
  std::lock_guard lock(room_->mutex);
  RoomState& state = room_->state;
  state.owner = owner_;
  // Origin plus stage offset must equal kStageOnScreen: 100 + 10 = 110 and 200 + 20 = 220, size
  // unchanged.
  state.origin = {100, 200};
  state.stage = {10, 20, 320, 240};
  state.visible = true;
  state.games_tab = true;
}

RoomRig::~RoomRig() {
  // No player outlives its test.
  std::lock_guard lock(room_->mutex);
  // This runs before the members are destroyed, so the display and the folders still exist when
  // the player is told to end.
  if (room_->state.open_room) static_cast<void>(room_->state.open_room->player.terminate());
}

bool RoomRig::start(WatchLimits limits) {
  // The constructor has already recorded this failure.
  if (!games_) return false;
  if (!open_play_attempt(*room_, false)) {
    ADD_FAILURE() << "the gate did not open an attempt";
    return false;
  }
  if (!enter_checking(*room_)) {
    ADD_FAILURE() << "the attempt was cancelled";
    return false;
  }
  auto open = games_->play_room(current_room_options(*room_, kAccount));
  if (!open) {
    ADD_FAILURE() << "play_room: " << open.error();
    return false;
  }
  hand_player_to_room(room_, std::move(open).value(), limits);
  return true;
}

std::optional<platform::NativeWindow> RoomRig::start_playing() {
  if (!start()) return std::nullopt;
  if (wait_for_phase("playing").is_null()) {
    ADD_FAILURE() << "the room did not become playing";
    return std::nullopt;
  }
  return logged_window();
}

std::vector<nlohmann::json> RoomRig::events() const {
  std::lock_guard lock(log_->mutex);
  return log_->records;
}

nlohmann::json RoomRig::wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                       std::size_t after, std::chrono::milliseconds limit) {
  std::unique_lock lock(log_->mutex);
  nlohmann::json found;
  // The scan restarts at `after` on each wake, so records already logged count too. With 3 records
  // logged, passing 3 accepts only the fourth or later. `match` runs with the log mutex held and
  // must not call events() or another wait on this rig, which would deadlock.
  log_->changed.wait_for(lock, limit, [&] {
    const std::vector<nlohmann::json>& records = log_->records;
    for (std::size_t i = after; i < records.size(); ++i) {
      if (match(records[i])) {
        found = records[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

nlohmann::json RoomRig::wait_for_phase(std::string_view phase, std::size_t after,
                                       std::chrono::milliseconds limit) {
  // The record is const, so the key must be present: operator[] cannot insert it here.
  return wait_for_event([&](const nlohmann::json& record) { return record["phase"] == phase; },
                        after, limit);
}

nlohmann::json RoomRig::wait_for_idle_outcome(std::size_t after, std::chrono::milliseconds limit) {
  const nlohmann::json record = wait_for_phase("idle", after, limit);
  return record.is_null() ? record : record["last"];
}

bool RoomRig::room_lock_free() const {
  // The lock is a temporary, released as soon as the result is computed.
  return static_cast<bool>(games::lock_room(games_->saves()));
}

fs::path RoomRig::save_file() const {
  return data_.path() / "saves" / "accounts" / kAccount / "room" / "save.json";
}

std::optional<platform::NativeWindow> RoomRig::logged_window(
    std::chrono::milliseconds limit) const {
  std::optional<platform::NativeWindow> window;
  eventually(
      [&] {
        const auto values = ::quorin::testing::log_values(player_log(), "window ");
        if (values.empty()) return false;
        window = static_cast<platform::NativeWindow>(std::stoull(values.front()));
        return true;
      },
      limit);
  // Still empty if no window line appeared within the limit; no test failure is recorded here.
  return window;
}

}  // namespace quorin::room::testing
