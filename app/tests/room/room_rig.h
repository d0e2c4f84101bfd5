// A room over real players for one test: a game library on temporary folders with a stand-in
// pack that says what the player does, a Room whose events the test collects, and an owner
// window of the test's own on a second X connection, through which the player's window is read
// back. All on an X display of the test's own: the focus is the display's, and tests that run
// side by side would take it from each other. The room is driven through the same steps the play
// worker takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "quorin/games/games.h"
#include "quorin/platform/native_window.h"
#include "room/room.h"
#include "room/room_watcher.h"
#include "testing/temp_folder.h"
#include "window_desk.h"

namespace quorin::room::testing {

inline constexpr char kAccount[] = "account-1";

class RoomRig {
 public:
  // `behaviour` is the stand-in pack's payload (tools/test-player/README.md).
  explicit RoomRig(const nlohmann::json& behaviour = nlohmann::json::object());
  // Signed as a pack whose payload is exactly `payload`.
  static std::unique_ptr<RoomRig> with_payload(const std::string& payload);

  Room& room() { return *room_; }
  const std::shared_ptr<Room>& handle() { return room_; }
  games::Games& games() { return *games_; }
  platform::testing::Desk& desk() { return desk_; }
  // The display of the test's own (":N").
  const std::string& display() const { return display_.name(); }
  platform::NativeWindow owner() const { return owner_; }

  // The stage the page reported: (10, 20) 320x240 in a client area at (100, 200), visible on
  // the Games tab.
  static constexpr platform::WindowRect kStageOnScreen{110, 220, 320, 240};

  // The play worker's steps: the gate, checking, play_room, the hand-over. False with the
  // library's message as a failure when a step does not go through.
  bool start(WatchLimits limits = {});
  // start(), then waits until the room plays; the player's window, none after a failure.
  std::optional<platform::NativeWindow> start_playing();

  // Every record the room sent, oldest first.
  std::vector<nlohmann::json> events() const;
  // Waits for a record after the first `after` that satisfies `match`; the one found, or null
  // after `limit`.
  nlohmann::json wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                std::size_t after = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));
  nlohmann::json wait_for_phase(std::string_view phase, std::size_t after = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The `last` of the record that returned the room to idle after `after` records.
  nlohmann::json wait_for_idle_outcome(std::size_t after = 0,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The room lock file can be taken now (and is given back at once).
  bool room_lock_free() const;
  std::filesystem::path data() const { return data_.path(); }
  std::filesystem::path save_file() const;
  std::filesystem::path player_log() const { return data_.path() / "run" / "player.log"; }
  std::filesystem::path status_path() const { return data_.path() / "run" / "status.json"; }
  // The player's window as the stand-in logged it ("window N").
  std::optional<platform::NativeWindow> logged_window(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  RoomRig(const RoomRig&) = delete;
  RoomRig& operator=(const RoomRig&) = delete;
  ~RoomRig();

 private:
  struct RawPayload {};
  RoomRig(RawPayload, std::string payload);

  ::quorin::testing::TempFolder data_;
  ::quorin::testing::TempFolder shipped_;
  std::shared_ptr<games::Games> games_;
  desktop_testing::PrivateDisplay display_;
  platform::testing::Desk desk_;
  platform::NativeWindow owner_ = 0;
  // Shared with the room's sink, which a watcher may still call after the test.
  struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<nlohmann::json> records;  // guarded by mutex
  };
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<Room> room_;
};

using platform::testing::eventually;

}  // namespace quorin::room::testing
