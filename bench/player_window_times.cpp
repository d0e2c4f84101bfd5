// How long the player's window calls take on the thread that makes them, with the stand-in
// player's own window, on a bare display, on one whose window manager was killed (its root
// properties left behind), under openbox and under a window manager that takes 100 ms to map a
// window: the first rectangle read of a window just found (the room watcher's, at attach), a
// show and a hide, and the room's part of a tab switch (the placement step under the room lock,
// as the main thread runs it). For each, the median and the longest of the rounds, in ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "quorin/platform/native_window.h"
#include "quorin/platform/process.h"
#include "room/player_window.h"
#include "room/room.h"
#include "test_folder.h"
#include "window_desk.h"
#include "window_manager_x11.h"

namespace {

namespace fs = std::filesystem;
namespace platform = quorin::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr int kPlayers = 5;
constexpr platform::WindowRect kStage{110, 220, 320, 240};

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double timed(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return milliseconds(Clock::now() - start);
}

void report(const char* desktop, const char* row, std::vector<double> times) {
  if (times.empty()) {
    std::printf("%-8s %-44s did not run\n", desktop, row);
    return;
  }
  std::sort(times.begin(), times.end());
  std::printf("%-8s %-44s median %7.3f ms  longest %7.3f ms  (%zu rounds)\n", desktop, row,
              times[times.size() / 2], times.back(), times.size());
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// One stand-in player with its hidden window at the stage, owned by `owner`.
class Player {
 public:
  explicit Player(platform::NativeWindow owner) {
    std::string header = "GDPC";
    header.resize(20, '\0');
    std::ofstream(folder_ / "room.pck", std::ios::binary) << header << "{}";
    fs::create_directories(folder_ / "save");
    platform::ProcessCommand command;
    command.program = platform::testing::stand_in_player();
    command.arguments = {"--log-file",
                         utf8(folder_ / "player.log"),
                         "--wid",
                         std::to_string(owner),
                         "--position",
                         std::to_string(kStage.x) + "," + std::to_string(kStage.y),
                         "--resolution",
                         std::to_string(kStage.width) + "x" + std::to_string(kStage.height),
                         "--",
                         "--quorin-pack=" + utf8(folder_ / "room.pck"),
                         "--quorin-status=" + utf8(folder_ / "status.json"),
                         "--quorin-save=" + utf8(folder_ / "save")};
    command.environment = platform::testing::window_environment();
    auto started = platform::start_process(command);
    if (!started) return;
    process_.emplace(std::move(*started));
    platform::testing::eventually([&] {
      const std::string log = platform::testing::read_text(folder_ / "player.log");
      const auto at = log.find("window ");
      if (at == std::string::npos || log.find('\n', at) == std::string::npos) return false;
      window_ = std::stoull(log.substr(at + 7));
      return true;
    });
  }
  ~Player() {
    if (process_) static_cast<void>(process_->terminate());
    if (process_) static_cast<void>(process_->wait());
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::optional<platform::NativeWindow> window() const { return window_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process_->id()); }

 private:
  platform::testing::TestFolder folder_;
  std::optional<platform::Process> process_;
  std::optional<platform::NativeWindow> window_;
};

// The layer's show and hide as the room makes them.
void show(platform::NativeWindow window, bool shown, const platform::WindowRect& place) {
  if (shown) {
    platform::show_window(window, place);
  } else {
    platform::hide_window(window);
  }
}

enum class Manager { none, ended, openbox, slow };

// A window manager of the test desk's that holds each map for 100 ms, then makes it at the stage.
class SlowManager {
 public:
  explicit SlowManager(const std::string& display) : manager_(display, kStage) {
    manager_.hold_maps();
    thread_ = std::thread([this] {
      while (!done_) {
        if (manager_.maps_held() == 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        std::this_thread::sleep_for(100ms);
        manager_.release_maps();
        platform::testing::eventually([&] { return manager_.maps_held() == 0; });
        manager_.hold_maps();
      }
    });
  }
  ~SlowManager() {
    done_ = true;
    thread_.join();
  }
  SlowManager(const SlowManager&) = delete;
  SlowManager& operator=(const SlowManager&) = delete;

  bool running() const { return manager_.running(); }

 private:
  platform::testing::PlacingWindowManager manager_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void measure(const char* desktop, Manager kind) {
  quorin::desktop_testing::PrivateDisplay display;
  if (!display.running()) return;
  setenv("DISPLAY", display.name().c_str(), 1);
  std::optional<platform::testing::WindowManager> openbox;
  std::optional<SlowManager> slow;
  if (kind == Manager::openbox) {
    openbox.emplace(display.name());
    if (!openbox->running()) return;
  }
  if (kind == Manager::slow) {
    slow.emplace(display.name());
    if (!slow->running()) return;
  }
  platform::use_display_for_testing(display.name());
  platform::testing::Desk desk(display.name());
  if (kind == Manager::ended) desk.leave_ended_window_manager();
  const platform::NativeWindow owner = desk.make_owner();
  const auto settled = [&](platform::NativeWindow window, bool shown) {
    platform::testing::eventually(
        [&] { return desk.shown(window) == shown && (!shown || desk.rect(window) == kStage); });
    std::this_thread::sleep_for(60ms);  // a tick's placement after the map, if one comes
  };
  const int rounds = kind == Manager::slow ? 5 : kRounds;

  std::vector<double> first_reads;
  for (int i = 0; i < kPlayers; ++i) {
    Player player(owner);
    if (!player.window()) break;
    first_reads.push_back(timed([&] { platform::window_rect(*player.window()); }));
  }
  report(desktop, "first rectangle read (watcher, at attach)", first_reads);

  Player player(owner);
  if (!player.window()) return;
  const platform::NativeWindow window = *player.window();
  platform::window_rect(window);
  std::vector<double> shows;
  std::vector<double> hides;
  for (int i = 0; i < rounds; ++i) {
    shows.push_back(timed([&] { show(window, true, kStage); }));
    settled(window, true);
    hides.push_back(timed([&] { show(window, false, kStage); }));
    settled(window, false);
  }
  report(desktop, "show_window", shows);
  report(desktop, "hide", hides);

  // The room's part of a tab switch: the placement step under the room lock.
  std::mutex room_mutex;
  quorin::room::RoomState state;
  state.attached = window;
  state.pid = player.pid();
  state.ready = true;
  state.visible = true;
  state.origin = {100, 200};
  state.stage = {10, 20, 320, 240};
  const auto switch_tab = [&](bool games) {
    return timed([&] {
      std::lock_guard lock(room_mutex);
      state.games_tab = games;
      quorin::room::place_player_window(state);
    });
  };
  std::vector<double> to_games;
  std::vector<double> to_website;
  for (int i = 0; i < rounds; ++i) {
    to_games.push_back(switch_tab(true));
    settled(window, true);
    to_website.push_back(switch_tab(false));
    settled(window, false);
  }
  report(desktop, "tab switch to Games (room's part)", to_games);
  report(desktop, "tab switch to the website (room's part)", to_website);
  platform::use_display_for_testing({});
}

}  // namespace

int main() {
  measure("bare", Manager::none);
  measure("ended", Manager::ended);
  measure("openbox", Manager::openbox);
  measure("slow", Manager::slow);
  return 0;
}
