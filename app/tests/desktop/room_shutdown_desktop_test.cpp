// Ending the real program while a room plays: the close held while the player saves, a second
// close that ends it, the menu's Quit and Leave, and SIGTERM. The room is prepared as a person's
// would be: this computer linked to account-1, a stand-in pack installed, the website signed in
// (a kept cookie, which the next start still sends).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "quorin/platform/credential_store.h"
#include "quorin/platform/lock_file.h"
#include "quorin_run.h"
#include "testing/stand_in_player.h"

namespace quorin::desktop_testing {
namespace {

using namespace std::chrono_literals;

constexpr char kAccount[] = "account-1";  // the fixture website's sign-in form's own value

class RoomShutdownDesktop : public DesktopTest {
 protected:
  // Links this computer, installs a stand-in pack with `behaviour` and starts the program with
  // the website signed in; `extra` is added to its environment.
  void start_with_room(const nlohmann::json& behaviour, const Environment& extra = {}) {
    app::automation_testing::QuorinCommand command;
    command.arguments = {"--fixture", server.folder().string()};
    command.data_home = session.data_home();
    ASSERT_EQ(app::automation_testing::run_sign_in(server, command, kAccount).exit_code, 0);
    // Above the shipped pack (version 1), so that the update installs it.
    testing::write_stand_in_pack(server.folder() / "content" / "room" / "2", behaviour, 2);
    command.arguments.insert(command.arguments.end(), {"--automation", "update"});
    ASSERT_EQ(app::automation_testing::run_quorin(command).exit_code, 0);
    sign_in_website_at_start();
    start({}, extra);
    ASSERT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 15s))
        << "the website did not sign in";
  }

  // Games > Play Room; answers once the player's window shows over the stage and the page
  // shows the room playing.
  void play() {
    choose_from_menu(1, {"Down", "Return"}, "play");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_until([&] { return player_window() != 0 && save_ready(); }, 30s))
        << "the player's window did not show";
    ASSERT_TRUE(room_shows("playing"));
    screenshot("playing");
  }

  XWindow player_window() { return desk.mapped_window_named("quorin-player"); }

  // The player reports ready once its window is placed; its status file says so.
  bool save_ready() {
    const std::string status = testing::read_file(server.folder() / "data" / "run" / "status.json");
    return status.find("\"ready\"") != std::string::npos;
  }

  // The player reported its last state: exited with its save written.
  bool run_saved() const {
    const auto status = nlohmann::json::parse(
        testing::read_file(server.folder() / "data" / "run" / "status.json"), nullptr, false);
    return status.is_object() && status.value("state", "") == "exited" &&
           status.value("saved", false);
  }

  std::filesystem::path save_file() const {
    return server.folder() / "data" / "saves" / "accounts" / kAccount / "room" / "save.json";
  }

  // The saved position, or null.
  nlohmann::json saved_position() const {
    const std::string text = testing::read_file(save_file());
    const auto save = nlohmann::json::parse(text, nullptr, false);
    return save.is_object() && save.contains("position") ? save["position"] : nullptr;
  }

  // After the program: none of its helpers (the web engine's, in its process group) and no
  // player left, and the room lock free.
  void expect_nothing_left() {
    const pid_t group = run.child.pid();
    EXPECT_TRUE(wait_until([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 5s))
        << "a process of the program's group is left";
    EXPECT_TRUE(wait_until([&] { return player_window() == 0; }, 5s)) << "a player window is left";
    auto lock = platform::open_lock_file(server.folder() / "data" / "run" / "room.lock");
    ASSERT_TRUE(lock.has_value());
    auto taken = lock->try_lock();
    EXPECT_TRUE(taken && *taken) << "the room lock is held";
  }
};

TEST_F(RoomShutdownDesktop, CloseWhilePlayingSavesThenEndsWithZero) {
  start_with_room({{"closeMs", 1500}});
  play();
  desk.request_close(main_window());
  // The close is held: the room leaves, and the window stays until the player has saved.
  EXPECT_TRUE(room_shows("leaving", 5s));
  screenshot("saving");
  bool went_first = false;
  EXPECT_TRUE(wait_until(
      [&] {
        const bool shown = main_window() != 0;
        if (run_saved()) return true;
        went_first = !shown;
        return went_first;
      },
      25s));
  EXPECT_FALSE(went_first) << "the window went before the room saved";
  EXPECT_EQ(wait_for_exit(25s), 0);
  EXPECT_TRUE(saved_position().is_array()) << testing::read_file(save_file());
  expect_nothing_left();
  expect_cookie_on_next_start();
}

// What the demo tells after its window closed while playing: the room saved, and the account's
// save as the player left it, its first run.
TEST_F(RoomShutdownDesktop, TheDemosReportAfterTheCloseTellsTheSavedRoomAndItsSave) {
  const std::filesystem::path opened = session.folder() / "window-opened";
  testing::write_file(opened, "");
  start_with_room({{"closeMs", 300}});
  play();
  desk.request_close(main_window());
  ASSERT_EQ(wait_for_exit(25s), 0);
  const nlohmann::json position = saved_position();
  ASSERT_TRUE(position.is_array()) << testing::read_file(save_file());

  Child report =
      start_child(std::filesystem::path(QUORIN_SOURCE_DIR) / "scripts" / "demo-room-report",
                  {quorin_executable().string(), server.folder().string(), opened.string()},
                  session.environment(), session.folder());
  ASSERT_TRUE(report.wait(60s).has_value()) << "demo-room-report did not end";
  EXPECT_EQ(report.exit_code(), 0) << report.err();
  const std::string out = report.out();
  // Each line's position as written, read back as JSON: the same numbers as the save's.
  const auto position_after = [&](const std::string& start) {
    const auto at = out.find(start);
    if (at == std::string::npos) return nlohmann::json();
    const auto from = at + start.size();
    return nlohmann::json::parse(out.substr(from, out.find(']', from) + 1 - from), nullptr, false);
  };
  EXPECT_EQ(position_after("the room's last outcome: saved, at "), position) << out;
  EXPECT_EQ(position_after("the save of account-1: position "), position) << out;
  EXPECT_NE(out.find("], runs 1\n"), std::string::npos) << out;
}

// Waits out the final exit's 3 s close and its grace.
using RoomShutdownSlowTest = RoomShutdownDesktop;

TEST_F(RoomShutdownSlowTest, SecondCloseDuringASlowSaveEndsThePlayer) {
  start_with_room({{"closeMs", 20000}});
  const std::string before = testing::read_file(save_file());
  play();
  desk.request_close(main_window());
  // The first close is held while the room leaves.
  ASSERT_TRUE(room_shows("leaving", 5s));
  ASSERT_NE(main_window(), 0u);
  const auto started = std::chrono::steady_clock::now();
  desk.request_close(main_window());
  EXPECT_TRUE(wait_until([&] { return main_window() == 0; }, 2s)) << "the window stayed";
  EXPECT_EQ(wait_for_exit(14s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(testing::read_file(save_file()), before);
  expect_nothing_left();
  expect_cookie_on_next_start();
}

TEST_F(RoomShutdownDesktop, QuitFromTheMenuSavesThenEndsWithZero) {
  start_with_room({});
  play();
  choose_from_menu(0, {"Up", "Return"});
  EXPECT_EQ(wait_for_exit(25s), 0);
  EXPECT_TRUE(saved_position().is_array()) << testing::read_file(save_file());
  expect_nothing_left();
  expect_cookie_on_next_start();
}

TEST_F(RoomShutdownDesktop, TerminationSignalSavesThenEndsWithZero) {
  start_with_room({});
  play();
  signal(SIGTERM);
  EXPECT_EQ(wait_for_exit(25s), 0);
  EXPECT_TRUE(saved_position().is_array()) << testing::read_file(save_file());
  expect_nothing_left();
  expect_cookie_on_next_start();
}

TEST_F(RoomShutdownDesktop, LeaveTheRoomSavesAndKeepsRunning) {
  start_with_room({});
  play();
  choose_from_menu(1, {"Down", "Down", "Return"}, "leave");
  EXPECT_TRUE(wait_until([&] { return player_window() == 0 && saved_position().is_array(); }, 20s));
  // The watcher's judgement reaches the page.
  EXPECT_TRUE(
      page_shows("__QUORIN__.core.invoke('games_status').then(function (s) {"
                 " return s.room.phase + ' ' + (s.room.last && s.room.last.outcome); })",
                 "idle saved"));
  screenshot("left");
  EXPECT_FALSE(wait_for_exit(0ms).has_value());
  // With no room, Leave changes nothing.
  choose_from_menu(1, {"Down", "Down", "Return"});
  EXPECT_FALSE(wait_for_exit(1s).has_value());
  EXPECT_NE(main_window(), 0u);
  desk.request_close(main_window());
  EXPECT_EQ(wait_for_exit(10s), 0);
}

// Sign-out while playing ("Sign out of Quorin" sends the website tab to the gateway's logout):
// the last person goes at once, the room saves, and only then does the session end at the
// service; the stored session is gone and the program keeps running.
TEST_F(RoomShutdownDesktop, SignOutWhilePlayingSavesBeforeTheSessionEnds) {
  start_with_room({{"closeMs", 1500}});
  const std::filesystem::path last_person = server.folder() / "data" / "account.json";
  play();  // its identity check keeps the last person
  ASSERT_TRUE(std::filesystem::exists(last_person));
  // What the page hears from now on.
  ASSERT_TRUE(
      page_shows("window.__statuses = 0; new Promise(function (done) {"
                 " __QUORIN__.event.listen('status', function () { ++window.__statuses; });"
                 " __QUORIN__.core.invoke('games_status').then(function () { done(true); });"
                 " })",
                 true));
  // The Games panel's "Sign out of Quorin", where the page shows it.
  click_element("sign-out");
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(last_person); }, 2s));
  EXPECT_FALSE(run_saved()) << "the room saved before the last person went";
  const auto logged_out = [&] {
    for (const auto& request : server.requests()) {
      if (request["method"] == "POST" && request["path"] == "/quorin/client/session/logout") {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return logged_out() || run_saved(); }, 20s));
  EXPECT_FALSE(logged_out() && !run_saved()) << "the session ended first";
  EXPECT_TRUE(wait_until(logged_out, 20s)) << "the session did not end";
  EXPECT_TRUE(saved_position().is_array());
  auto entry = platform::open_credential_entry("com.tessaly.quorin", "fixture-client-session");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->load().has_value()) << "the stored session is still there";
  // The page was told twice, once as the person went and once after the session ended, and
  // the link state holds no note.
  EXPECT_TRUE(page_shows("window.__statuses", 2));
  EXPECT_TRUE(
      page_shows("__QUORIN__.core.invoke('games_status').then(function (s) {"
                 " return s.link; })",
                 nlohmann::json({{"note", nullptr}, {"running", false}})));
  EXPECT_TRUE(page_shows("document.getElementById('sign-out').hidden", true));
  screenshot("signed-out");
  EXPECT_EQ(page_eval("window.__statuses"), 2);
  EXPECT_FALSE(wait_for_exit(0ms).has_value());
}

// Each way out, with the room idle and while it plays, ends as a person expects: exit code 0 once
// the web engine has written out its storage, well inside the exit's wait for it (no warning),
// nothing left running, and the website's kept cookie is there at the next start. The program
// runs as on a person's desktop, the GPU on: its caches are among the files the engine holds
// open past its shutdown. The system may ask more than once: a session's end sends SIGTERM and
// at once SIGHUP, a closing terminal SIGHUP to its jobs and again as its shell exits; the exit
// runs once all the same.
struct WayOut {
  const char* name;
  enum class End { quit, close, signal } end;
  bool playing;
  std::vector<int> sent = {};  // the signals, in this order, `apart` from one another
  std::chrono::milliseconds apart = 0ms;
};

void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

class WayOutDesktop : public RoomShutdownDesktop, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WayOutDesktop, EndsInsideTheStorageWaitAndKeepsTheCookie) {
  const WayOut& way = GetParam();
  start_with_room({}, {{"QTWEBENGINE_CHROMIUM_FLAGS", ""}});
  if (way.playing) play();
  ASSERT_FALSE(HasFatalFailure());
  switch (way.end) {
    case WayOut::End::quit:
      choose_from_menu(0, {"Up", "Return"});
      break;
    case WayOut::End::close:
      desk.request_close(main_window());
      break;
    case WayOut::End::signal:
      for (std::size_t i = 0; i < way.sent.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(way.apart);
        signal(way.sent[i]);
      }
      break;
  }
  EXPECT_EQ(wait_for_exit(25s), 0);
  const std::string err = run.child.err();
  EXPECT_EQ(err.find("did not close its storage in time"), std::string::npos) << err;
  if (way.playing) {
    // The room's outcome ends with the process: what it is judged from is the player's last
    // report, exited with its save written, and the save itself.
    EXPECT_TRUE(run_saved()) << testing::read_file(server.folder() / "data" / "run" /
                                                   "status.json");
    EXPECT_TRUE(saved_position().is_array()) << testing::read_file(save_file());
  }
  expect_nothing_left();
  expect_cookie_on_next_start();
}

constexpr auto kSignal = WayOut::End::signal;

INSTANTIATE_TEST_SUITE_P(
    Table, WayOutDesktop,
    ::testing::Values(WayOut{"quit_idle", WayOut::End::quit, false},
                      WayOut{"close_idle", WayOut::End::close, false},
                      WayOut{"signal_idle", kSignal, false, {SIGTERM}},
                      WayOut{"term_then_hup_idle", kSignal, false, {SIGTERM, SIGHUP}},
                      WayOut{"hup_twice_idle", kSignal, false, {SIGHUP, SIGHUP}, 30ms},
                      WayOut{"term_three_times_idle", kSignal, false, {SIGTERM, SIGTERM, SIGTERM}},
                      WayOut{"quit_playing", WayOut::End::quit, true},
                      WayOut{"close_playing", WayOut::End::close, true},
                      WayOut{"signal_playing", kSignal, true, {SIGTERM}},
                      WayOut{"term_then_hup_playing", kSignal, true, {SIGTERM, SIGHUP}},
                      WayOut{"hup_twice_playing", kSignal, true, {SIGHUP, SIGHUP}, 30ms},
                      WayOut{
                          "term_three_times_playing", kSignal, true, {SIGTERM, SIGTERM, SIGTERM}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorin::desktop_testing
