// The room in the real application, in fixture mode on a desktop of the test's own: the fixture
// server and its website, the stand-in player started by the application itself, the page's
// events read in "shell" through the debugging endpoint, and the player's window seen on a
// second X connection and in screenshots of the whole screen. The window's own tests run on a
// bare display and once more under a reparenting window manager (openbox), as on a person's
// desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "png_file.h"
#include "quorin/games/games.h"
#include "quorin/games/saves.h"
#include "quorin_window.h"
#include "window_desk.h"
#include "window_manager_x11.h"
#include "x11_desk.h"

namespace quorin::room {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_testing::DesktopSession;
using desktop_testing::QuorinWindow;
using desktop_testing::TopLevel;
using nlohmann::json;

constexpr char kAccount[] = "account-1";
constexpr char kEmail[] = "player@example.test";
constexpr std::uint32_t kMagenta = 0xff00ff;

// Every "room" record and every "status" the page hears, kept in the page.
constexpr char kListen[] =
    "(window.__rooms = [], window.__statuses = 0,"
    " __QUORIN__.event.listen('room', function (event) { window.__rooms.push(event.payload); }),"
    " __QUORIN__.event.listen('status', function () { window.__statuses += 1; }), true)";

// The stage element's rectangle in physical pixels, as the page reports it, and the height of
// the page, which fills the content area.
constexpr char kStage[] =
    "(function () { var r = document.getElementById('stage').getBoundingClientRect();"
    " var d = window.devicePixelRatio; return [r.left * d, r.top * d, r.width * d,"
    " r.height * d, window.innerHeight * d]; })()";

using platform::testing::eventually;

std::string phases_of(const json& records) {
  std::string phases;
  for (const json& record : records) {
    if (!phases.empty()) phases += ",";
    phases += record.value("phase", "?");
  }
  return phases;
}

bool near(const platform::WindowRect& a, const platform::WindowRect& b, int pixels) {
  return std::abs(a.x - b.x) <= pixels && std::abs(a.y - b.y) <= pixels &&
         std::abs(a.width - b.width) <= pixels && std::abs(a.height - b.height) <= pixels;
}

std::string text(const platform::WindowRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) +
         "x" + std::to_string(rect.height);
}

// Looks at the player's window every 5 ms, on connections of its own, from before Play until
// stopped: its outer rectangle each time it was seen mapped.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) : thread_([this, display] { watch(display); }) {}
  ~MapWatch() { stop(); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  std::vector<platform::WindowRect> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return looks_;
  }

 private:
  void watch(const std::string& display) {
    desktop_testing::Desk finder(display);
    platform::testing::Desk reader(display);
    while (!done_) {
      for (const TopLevel& window : finder.top_levels()) {
        if (window.name != "quorin-player" || !window.mapped) continue;
        if (const auto rect = reader.rect(window.id)) looks_.push_back(*rect);
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::atomic<bool> done_{false};
  std::vector<platform::WindowRect> looks_;  // the watching thread's until it is stopped
  std::thread thread_;
};

class RoomDesktop : public ::testing::Test {
 protected:
  // `managed`: under a window manager of the test's own.
  explicit RoomDesktop(bool managed = false)
      : manager(managed ? std::make_unique<platform::testing::WindowManager>(session.display())
                        : nullptr) {}

  void SetUp() override {
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(server.running());
    if (manager) {
      ASSERT_TRUE(manager->running()) << "openbox";
    }
  }

  fs::path data() const { return server.folder() / "data"; }

  void install(const json& behaviour, std::uint64_t version) {
    desktop_testing::ship_stand_in_pack(server, behaviour, version);
  }

  void start() {
    run = desktop_testing::start_window(session, desktop, server, {"--games"});
    ASSERT_TRUE(run.ready());
    ASSERT_EQ(run.shell_eval(kListen), true);
  }

  void sign_in() { desktop_testing::sign_in_on_website(run, server); }

  json invoke(const std::string& command, const json& args = json::object()) {
    return run.invoke(command, args);
  }

  json rooms() { return run.shell_eval("window.__rooms"); }
  std::size_t rooms_heard() { return rooms().size(); }

  // The first record after the first `after` that is in `phase`; null after the limit.
  json wait_for_phase(const std::string& phase, std::size_t after = 0,
                      std::chrono::milliseconds limit = 30s) {
    json found;
    eventually(
        [&] {
          const json heard = rooms();
          for (std::size_t i = after; heard.is_array() && i < heard.size(); ++i) {
            if (heard[i]["phase"] == phase) {
              found = heard[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  // Play from the page; the outcome of the run or attempt once the room is idle again.
  json play_until_idle() {
    const std::size_t before = rooms_heard();
    const json answer = invoke("games_play");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    const json idle = wait_for_phase("idle", before);
    EXPECT_FALSE(idle.is_null()) << phases_of(rooms());
    return idle.is_null() ? idle : idle["last"];
  }

  // Play from the page until the room plays; the player's window.
  std::optional<TopLevel> play() {
    const std::size_t before = rooms_heard();
    const json answer = invoke("games_play");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    if (wait_for_phase("playing", before).is_null()) {
      ADD_FAILURE() << "not playing: " << phases_of(rooms()) << " " << rooms().dump();
      return std::nullopt;
    }
    // The gate's own record comes first; the answer is only as far as the worker has gone.
    EXPECT_EQ(rooms()[before]["phase"], "confirming") << rooms().dump();
    return player_window();
  }

  // The stand-in's top-level window.
  std::optional<TopLevel> player_window() {
    std::optional<TopLevel> found;
    eventually([&] {
      for (const TopLevel& window : desktop.top_levels()) {
        if (window.name == "quorin-player") found = window;
      }
      return found.has_value();
    });
    return found;
  }

  // The main window with its place and size as they are now.
  std::optional<TopLevel> main_window() {
    return desktop.wait_for_window(static_cast<std::uint32_t>(run.child.pid()), "Quorin", 5s);
  }

  // Where the player's window must lie: the content area's origin plus the page's stage.
  platform::WindowRect stage_on_screen() {
    const json stage = run.shell_eval(kStage);
    const auto main = main_window();
    if (!stage.is_array() || stage.size() != 5 || !main) return {};
    const auto rounded = [&](int i) {
      return static_cast<int>(std::lround(stage[i].get<double>()));
    };
    // The content area is the window's inside below its menu bar.
    const int content_y = main->y + main->height - rounded(4);
    return {main->x + rounded(0), content_y + rounded(1), rounded(2), rounded(3)};
  }

  std::uint32_t pixel_at(int x, int y) {
    const QImage image = desktop.grab({x, y, 1, 1});
    return image.isNull() ? 0 : image.pixel(0, 0) & 0xffffff;
  }

  // As the person sees it: the player's magenta at the stage's centre, and nothing of it beyond
  // the stage (the hint line above it, the room's buttons below it).
  void expect_magenta_exactly_over(const platform::WindowRect& stage) {
    const int centre_x = stage.x + stage.width / 2;
    const int centre_y = stage.y + stage.height / 2;
    EXPECT_EQ(pixel_at(centre_x, centre_y), kMagenta);
    EXPECT_NE(pixel_at(centre_x, stage.y - 2), kMagenta);
    EXPECT_NE(pixel_at(centre_x, stage.y + stage.height + 1), kMagenta);
    EXPECT_NE(pixel_at(stage.x - 2, centre_y), kMagenta);
    EXPECT_NE(pixel_at(stage.x + stage.width + 1, centre_y), kMagenta);
  }

  // Waits until the stage's status line reads the outcome's message, as the person sees it.
  void expect_page_says(const json& outcome) {
    const json message = outcome.value("message", json());
    EXPECT_EQ(run.shell_until("document.getElementById('stage-status').textContent", message),
              message);
  }

  fs::path screenshot(const std::string& name) {
    std::this_thread::sleep_for(500ms);  // the engine paints what the page changed a little later
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string shot = std::string("room-") + test->name() + "-" + name;
    std::replace(shot.begin(), shot.end(), '/', '-');  // a parameter's name
    return desktop_testing::save_shot(desktop.grab(desktop.screen()), shot);
  }

  // From now on the website's session endpoint gives `answer` (status, json), until the next
  // call; null gives the website its own answers back.
  void answer_sessions(const json& answer) {
    server.request("DELETE", "/control/script");
    if (answer.is_null()) return;
    json scripted = answer;
    scripted["method"] = "GET";
    scripted["path"] = "/quorin/api/session";
    scripted["times"] = 0;
    server.script(scripted);
  }

  bool room_lock_free() {
    return static_cast<bool>(games::lock_room(games::new_saves(data(), "room")));
  }

  DesktopSession session;
  std::unique_ptr<platform::testing::WindowManager> manager;
  desktop_testing::Desk desktop{session.display()};
  platform::testing::Desk desk{session.display()};
  quorin::testing::FixtureServer server;
  QuorinWindow run;
};

enum class Desktop { bare, openbox };

class RoomWindow : public RoomDesktop, public ::testing::WithParamInterface<Desktop> {
 protected:
  RoomWindow() : RoomDesktop(GetParam() == Desktop::openbox) {}

  // Asks for no frame and to be left out of the taskbar and the pager.
  void expect_a_frameless_window_of_no_taskbar(const TopLevel& window) {
    EXPECT_EQ(desk.rect(window.id), desk.inside(window.id)) << "no frame around it";
    const auto states = desktop.window_states(window.id);
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
      EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    }
  }
};

TEST_P(RoomWindow, ThePlayersWindowLiesOverTheStageAndIsShownOnlyWhenItCanBeSeen) {
  install(json::object(), 1);
  start();
  sign_in();
  MapWatch watch(session.display());
  const auto window = play();
  ASSERT_TRUE(window);
  EXPECT_EQ(phases_of(rooms()), "confirming,checking,starting,playing");
  EXPECT_GE(run.shell_eval("window.__statuses"), 1) << "status after the identity check";
  EXPECT_EQ(rooms().back().dump(),
            R"({"account":"account-1","last":null,"phase":"playing","ready":true,"version":1})");

  // Owned by the main window, exactly over the stage, magenta at the stage's centre, focused.
  const auto main = main_window();
  ASSERT_TRUE(main);
  EXPECT_EQ(desk.owner_of(window->id), main->id);
  const platform::WindowRect stage = stage_on_screen();
  EXPECT_TRUE(eventually([&] { return desk.rect(window->id) == stage; }))
      << stage.x << "," << stage.y << " " << stage.width << "x" << stage.height;
  EXPECT_TRUE(desk.shown(window->id));
  EXPECT_TRUE(eventually([&] { return desk.foreground() == window->id; }));
  const int centre_x = stage.x + stage.width / 2;
  const int centre_y = stage.y + stage.height / 2;
  expect_magenta_exactly_over(stage);
  expect_a_frameless_window_of_no_taskbar(*window);
  screenshot("playing");

  // The website tab and the update dialog hide it; coming back shows it again.
  for (const auto& [hide, show] :
       {std::pair{json{{"name", "show_tab"}, {"args", {{"tab", "quorin"}}}},
                  json{{"name", "show_tab"}, {"args", {{"tab", "games"}}}}},
        std::pair{json{{"name", "set_modal"}, {"args", {{"open", true}}}},
                  json{{"name", "set_modal"}, {"args", {{"open", false}}}}}}) {
    EXPECT_EQ(invoke(hide["name"], hide["args"])["ok"], true);
    EXPECT_TRUE(eventually([&] { return !desk.shown(window->id); })) << hide.dump();
    screenshot(hide["name"].get<std::string>() + "-hidden");
    EXPECT_NE(pixel_at(centre_x, centre_y), kMagenta) << hide.dump();
    EXPECT_EQ(invoke(show["name"], show["args"])["ok"], true);
    EXPECT_TRUE(eventually([&] { return desk.shown(window->id); })) << show.dump();
  }
  EXPECT_TRUE(eventually([&] { return pixel_at(centre_x, centre_y) == kMagenta; }));
  expect_a_frameless_window_of_no_taskbar(*window);

  // From its first map on, through every hide and show, it lay over the stage.
  const std::vector<platform::WindowRect> looks = watch.stop();
  ASSERT_FALSE(looks.empty());
  for (const platform::WindowRect& look : looks) {
    if (!near(look, stage, 1)) {
      ADD_FAILURE() << "seen at " << text(look) << " over the stage at " << text(stage) << " ("
                    << &look - looks.data() << " of " << looks.size() << " looks)";
      break;
    }
  }

  // The same stage reported again leaves a window that another program moved alone. (Under a
  // window manager the main window hears focus events of its own meanwhile, and following the
  // main window places the player's window again, as it should.)
  if (GetParam() == Desktop::bare) {
    const json reported = run.shell_eval(kStage);
    const platform::WindowRect elsewhere{40, 40, 200, 150};
    desk.move(window->id, elsewhere);
    EXPECT_EQ(invoke("room_stage", {{"x", reported[0]},
                                    {"y", reported[1]},
                                    {"width", reported[2]},
                                    {"height", reported[3]},
                                    {"visible", true}})["ok"],
              true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(desk.rect(window->id), std::optional(elsewhere));
  }

  // Play during the run changes nothing, but brings the window back to the front.
  desk.focus(main->id);
  const std::size_t heard = rooms_heard();
  const json again = invoke("games_play");
  EXPECT_EQ(again["value"]["phase"], "playing") << again.dump();
  EXPECT_TRUE(eventually([&] { return desk.foreground() == window->id; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rooms_heard(), heard);

  // Leaving saves; Play right after opens the room again.
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", true}}));
  const json idle = wait_for_phase("idle", heard);
  EXPECT_EQ(idle["last"], json::parse(R"({"account":"account-1","outcome":"saved",)"
                                      R"("position":[0,0,0],"version":1})"));
  EXPECT_TRUE(room_lock_free());
  ASSERT_TRUE(play());
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", true}}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, RoomWindow, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& param) {
                           return param.param == Desktop::openbox ? "openbox" : "bare";
                         });

// Under openbox, a reparenting window manager: it moves its frame around the main window at every
// step of a drag, and it can end while the room plays.
class RoomUnderAWindowManager : public RoomDesktop {
 protected:
  RoomUnderAWindowManager() : RoomDesktop(true) {}

  // Alt and a button held at a point of the main window, the pointer moved in steps, held still
  // for a second, then let go: openbox moves the window with the first button and resizes it
  // from its nearest edge with the third.
  struct HeldDrag {
    unsigned int button = 1;
    int steps = 0;
    int step_x = 0;
    int step_y = 0;
    std::function<std::pair<int, int>(const TopLevel& main)> from;
    // The main window is where the whole drag takes it.
    std::function<bool(const TopLevel& before, const TopLevel& now)> done;
    const char* what = "";
  };

  // While the room plays, the player's window lies over the stage while the drag is held and
  // after it is let go.
  void follow_a_held_drag(const HeldDrag& drag) {
    install(json::object(), 1);
    start();
    sign_in();
    const auto window = play();
    ASSERT_TRUE(window);
    platform::WindowRect seen;
    platform::WindowRect stage;
    const auto over_the_stage = [&] {
      seen = desk.rect(window->id).value_or(platform::WindowRect{});
      stage = stage_on_screen();
      return near(seen, stage, 1);
    };
    ASSERT_TRUE(eventually(over_the_stage)) << text(seen) << " over " << text(stage);
    const auto before = main_window();
    ASSERT_TRUE(before);

    const auto [x, y] = drag.from(*before);
    desktop.move_pointer(x, y);
    desktop.hold_key("Alt_L", true);
    desktop.hold_button(true, drag.button);
    for (int step = 1; step <= drag.steps; ++step) {
      std::this_thread::sleep_for(20ms);
      desktop.move_pointer(x + step * drag.step_x, y + step * drag.step_y);
    }
    const auto at_its_end = [&] {
      const auto now = main_window();
      return now && drag.done(*before, *now);
    };
    const auto still = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(at_its_end, 1s)) << drag.what;
    EXPECT_TRUE(eventually(over_the_stage, 1s))
        << "while held: " << text(seen) << " over " << text(stage);
    screenshot("held");
    std::this_thread::sleep_until(still + 1s);
    EXPECT_TRUE(over_the_stage()) << "held for a second: " << text(seen) << " over " << text(stage);
    desktop.hold_button(false, drag.button);
    desktop.hold_key("Alt_L", false);

    EXPECT_TRUE(eventually(over_the_stage))
        << "released: " << text(seen) << " over " << text(stage);
    EXPECT_TRUE(at_its_end());
    screenshot("released");
    EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", true}}));
  }
};

// A window manager that ends while the room plays (killed, crashed, replaced) gives every window
// back to the root without its frame: the player's window lies over the stage all the same
// once the Games tab is left and shown again. The stand-in asks for no frame, which leaves none
// to miscount: it takes that back while hidden, so that openbox frames it as it would a player
// that asks for nothing.
TEST_F(RoomUnderAWindowManager, ThePlayersWindowLiesOverTheStageAfterTheWindowManagerEnds) {
  install(json::object(), 1);
  start();
  sign_in();
  const auto window = play();
  ASSERT_TRUE(window);
  const auto main = main_window();
  ASSERT_TRUE(main);
  const auto seen_at = [&] {
    return text(desk.rect(window->id).value_or(platform::WindowRect{})) + " over the stage at " +
           text(stage_on_screen());
  };
  const auto over_the_stage = [&] {
    const auto rect = desk.rect(window->id);
    return desk.shown(window->id) && rect && near(*rect, stage_on_screen(), 1);
  };
  const auto switch_tabs = [&] {
    EXPECT_EQ(invoke("show_tab", {{"tab", "quorin"}})["ok"], true);
    EXPECT_TRUE(eventually([&] { return !desk.shown(window->id); }));
    EXPECT_EQ(invoke("show_tab", {{"tab", "games"}})["ok"], true);
  };
  ASSERT_TRUE(eventually(over_the_stage)) << seen_at();
  desk.decorate(window->id);
  switch_tabs();
  ASSERT_TRUE(eventually([&] {
    return over_the_stage() && desk.rect(window->id) != desk.inside(window->id);
  })) << "framed by openbox, the frame over the stage: "
      << seen_at();

  manager->kill();
  ASSERT_TRUE(eventually([&] { return desk.rect(main->id) == desk.inside(main->id); }))
      << "the main window given back to the root";
  screenshot("window-manager-ended");
  switch_tabs();
  EXPECT_TRUE(eventually(over_the_stage, 5s)) << seen_at();
  EXPECT_EQ(desk.rect(window->id), desk.inside(window->id)) << "no frame around it now";
  screenshot("games-tab-again");
  expect_magenta_exactly_over(stage_on_screen());
  std::this_thread::sleep_for(300ms);  // a placement by a miscount would have come by now
  EXPECT_TRUE(over_the_stage()) << seen_at();
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", true}}));
}

TEST_F(RoomUnderAWindowManager, ThePlayersWindowFollowsADragOfTheMainWindow) {
  // Over the hint line below the stage, moved left and down.
  constexpr int kSteps = 15;
  constexpr int kStepX = -8;
  constexpr int kStepY = 6;
  follow_a_held_drag(
      {1, kSteps, kStepX, kStepY,
       [](const TopLevel& main) { return std::pair(main.x + 40, main.y + main.height - 40); },
       [](const TopLevel& before, const TopLevel& now) {
         return now.x == before.x + kSteps * kStepX && now.y == before.y + kSteps * kStepY;
       },
       "openbox moved the window"});
}

// A resize from the left edge moves the window's origin: the manager resizes its frame first,
// cutting the window off for a moment, and the window after it.
TEST_F(RoomUnderAWindowManager, ThePlayersWindowFollowsAResizeFromTheLeftEdge) {
  // In the page's margin left of the stage, halfway down, moved right.
  constexpr int kSteps = 15;
  constexpr int kStepX = 8;
  follow_a_held_drag(
      {3, kSteps, kStepX, 0,
       [](const TopLevel& main) { return std::pair(main.x + 6, main.y + main.height / 2); },
       [](const TopLevel& before, const TopLevel& now) {
         return now.x == before.x + kSteps * kStepX && now.width == before.width - kSteps * kStepX;
       },
       "openbox resized the window"});
}

// What a person does with the main window under the window manager while the room plays, and
// what the player's window must do: `made` asks for the gesture and `undone` takes it back, as
// the manager's buttons, a taskbar or a pager ask for them.
struct Gesture {
  std::string name;
  // While the gesture holds, the stage cannot be seen: the player's window stays hidden and
  // the gesture is not taken back by the application.
  bool hides_the_stage = false;
  std::function<void(desktop_testing::Desk&, desktop_testing::XWindow main)> made;
  std::function<void(desktop_testing::Desk&, desktop_testing::XWindow main)> undone;
  // The gesture still holds; without a hiding gesture, nothing more than the place is judged.
  std::function<bool(desktop_testing::Desk&, desktop_testing::XWindow main)> holds;
};

void PrintTo(const Gesture& gesture, std::ostream* out) {
  *out << gesture.name;
}

class RoomGesture : public RoomDesktop, public ::testing::WithParamInterface<Gesture> {
 protected:
  RoomGesture() : RoomDesktop(true) {}
};

TEST_P(RoomGesture, ThePlayersWindowIsHiddenWhileTheStageCannotBeSeenAndLiesOverItAgainAfter) {
  const Gesture& gesture = GetParam();
  install(json::object(), 1);
  start();
  sign_in();
  const auto window = play();
  ASSERT_TRUE(window);
  const auto main = main_window();
  ASSERT_TRUE(main);
  platform::WindowRect seen;
  platform::WindowRect stage;
  const auto over_the_stage = [&] {
    seen = desk.rect(window->id).value_or(platform::WindowRect{});
    stage = stage_on_screen();
    return desk.shown(window->id) && near(seen, stage, 1);
  };
  ASSERT_TRUE(eventually(over_the_stage)) << text(seen) << " over " << text(stage);
  const platform::WindowRect before = stage;

  MapWatch watch(session.display());
  gesture.made(desktop, main->id);
  if (gesture.hides_the_stage) {
    EXPECT_TRUE(eventually([&] { return !desk.shown(window->id); }, 5s)) << "hidden";
    std::this_thread::sleep_for(2s);  // a show that undoes the gesture comes well before this
    EXPECT_TRUE(gesture.holds(desktop, main->id)) << "the gesture held";
    EXPECT_FALSE(desk.shown(window->id)) << "still hidden";
  } else {
    EXPECT_TRUE(eventually([&] { return gesture.holds(desktop, main->id); }, 5s));
    EXPECT_TRUE(eventually(over_the_stage, 5s))
        << "while made: " << text(seen) << " over " << text(stage);
  }
  screenshot("made");

  gesture.undone(desktop, main->id);
  EXPECT_TRUE(eventually([&] { return !gesture.holds(desktop, main->id); }, 5s));
  EXPECT_TRUE(eventually(over_the_stage, 5s))
      << "undone: " << text(seen) << " over " << text(stage);
  screenshot("undone");
  expect_magenta_exactly_over(stage_on_screen());
  std::this_thread::sleep_for(300ms);  // a late placement would have come by now
  EXPECT_TRUE(over_the_stage()) << "settled: " << text(seen) << " over " << text(stage);

  // Where the stage came back to where it was, the window was never seen anywhere else on the
  // way: not where the manager's animation passed, not where the main window was meanwhile.
  const std::vector<platform::WindowRect> looks = watch.stop();
  if (gesture.hides_the_stage && stage == before) {
    for (const platform::WindowRect& look : looks) {
      if (!near(look, stage, 1)) {
        ADD_FAILURE() << "seen at " << text(look) << " over the stage at " << text(stage) << " ("
                      << &look - looks.data() << " of " << looks.size() << " looks)";
        break;
      }
    }
  }
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", true}}));
}

const Gesture kGestures[] = {
    {"iconify_and_restore", true,
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) { desk.iconify(main); },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) { desk.activate(main); },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) { return desk.iconic(main); }},
    {"maximize_and_restore", false,
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) {
       desk.change_window_states(main, true, "_NET_WM_STATE_MAXIMIZED_VERT",
                                 "_NET_WM_STATE_MAXIMIZED_HORZ");
     },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) {
       desk.change_window_states(main, false, "_NET_WM_STATE_MAXIMIZED_VERT",
                                 "_NET_WM_STATE_MAXIMIZED_HORZ");
     },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow main) {
       const auto states = desk.window_states(main);
       return std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT") !=
              states.end();
     }},
    {"switch_desktop_and_back", true,
     [](desktop_testing::Desk& desk, desktop_testing::XWindow) { desk.switch_desktop(1); },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow) { desk.switch_desktop(0); },
     [](desktop_testing::Desk& desk, desktop_testing::XWindow) {
       return desk.current_desktop() == 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(UnderAWindowManager, RoomGesture, ::testing::ValuesIn(kGestures),
                         [](const auto& param) { return param.param.name; });

TEST_F(RoomDesktop, RefusedAttemptsEndWithTheirOwnMessage) {
  install(json::object(), 2);
  install(json::object(), 3);
  start();
  // Signed out on the website: the tab shows the sign-in page.
  EXPECT_EQ(play_until_idle().dump(),
            R"({"message":"Sign in to Quorin to play. The Quorin tab keeps you signed in for )"
            R"(Games too.","outcome":"failed","signIn":true})");
  EXPECT_GE(run.shell_eval("window.__statuses"), 1) << "status also when the attempt fails";
  expect_page_says(rooms().back()["last"]);
  screenshot("sign-in");

  sign_in();
  answer_sessions(
      {{"status", 403},
       {"json", {{"waiting", "approval"}, {"error", "Your account waits for a moderator."}}}});
  EXPECT_EQ(play_until_idle().dump(),
            R"({"message":"Your account waits for a moderator.","outcome":"failed"})");
  expect_page_says(rooms().back()["last"]);
  screenshot("waiting");

  // Unreachable with no person seen here: account.json went with the waiting answer.
  answer_sessions({{"status", 500}});
  EXPECT_EQ(play_until_idle().dump(),
            "{\"message\":\"Quorin can\xE2\x80\x99t be reached. Check the connection, then try "
            "again.\",\"outcome\":\"failed\"}");
  answer_sessions(nullptr);

  // The current pack no longer verifies; the previous one does, so the page offers it.
  const fs::path pack = data() / "packs" / "room" / "versions" / "3" / "room.pck";
  std::string bytes = quorin::testing::read_file(pack);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  quorin::testing::write_file(pack, bytes);
  EXPECT_EQ(play_until_idle().dump(),
            R"({"message":"The download is damaged: contents do not match the signed digest. )"
            R"(Return to the previous version to keep playing.","outcome":"failed",)"
            R"("usePrevious":true})");
  expect_page_says(rooms().back()["last"]);
  screenshot("use-previous");
  EXPECT_TRUE(room_lock_free());
}

TEST_F(RoomDesktop, OfflineTheLastPersonPlaysWithoutADeviceLink) {
  install(json::object(), 2);
  start();
  // The page's own identity check at its start has answered (nobody signed in yet): one that
  // came after the sign-in would link the person before the service went offline.
  ASSERT_TRUE(eventually(
      [&] { return invoke("games_status")["value"]["identity"]["state"] != "unknown"; }, 20s))
      << invoke("games_status").dump();
  sign_in();
  quorin::testing::write_file(data() / "account.json", std::string(R"({"id":")") + kAccount +
                                                           R"(","email":")" + kEmail + R"("})");
  answer_sessions({{"status", 500}});
  ASSERT_TRUE(play());
  EXPECT_EQ(rooms().back()["account"], kAccount);
  EXPECT_EQ(invoke("room_leave")["value"], true);
  for (const json& request : server.requests()) {
    EXPECT_NE(request["path"], "/quorin/client/login/start") << "no device link while offline";
  }
}

TEST_F(RoomDesktop, ALeaveWhileConfirmingStopsTheAttempt) {
  install(json::object(), 1);
  start();
  sign_in();
  // The person's answer, held back until the test lets it go.
  server.script({{"method", "GET"},
                 {"path", "/quorin/api/session"},
                 {"status", 200},
                 {"json", {{"id", kAccount}, {"email", kEmail}}},
                 {"hold", true}});
  const std::size_t before = rooms_heard();
  EXPECT_EQ(invoke("games_play")["value"]["phase"], "confirming");
  // The leave waits for the room; the held identity check is let go meanwhile.
  std::thread release([&] {
    std::this_thread::sleep_for(1s);
    server.release();
  });
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", false}}));
  release.join();
  EXPECT_EQ(wait_for_phase("idle", before)["last"].dump(), R"({"outcome":"stopped"})");
  EXPECT_EQ(phases_of(rooms()), "confirming,idle") << rooms().dump();
  EXPECT_TRUE(room_lock_free());
}

TEST_F(RoomDesktop, EveryEndOfARunIsJudgedFromWhatThePlayerDid) {
  install({{"saveOffset", 1}}, 1);
  start();
  sign_in();
  ASSERT_TRUE(play());
  const std::size_t playing = rooms_heard();
  EXPECT_EQ(invoke("room_leave"), (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(wait_for_phase("idle", playing)["last"].dump(),
            R"({"message":"The room closed, but the save on disk does not hold the position the )"
            R"(room reported. Your previous save is kept; play again to continue.","outcome":)"
            R"("failed","unsaved":true,"version":1})");
  expect_page_says(rooms().back()["last"]);
  screenshot("unsaved");

  // A player that never writes its status did not start: exit 4 for a payload it refuses.
  install({{"no such member", 1}}, 2);
  EXPECT_EQ(play_until_idle().dump(),
            R"({"message":"The room did not start (exit 4). Return to the previous version to )"
            R"(keep playing.","outcome":"failed","usePrevious":true,"version":2})");
  expect_page_says(rooms().back()["last"]);
  screenshot("did-not-start");

  // Ended by someone else while it plays; its window destroyed first breaks nothing.
  install(json::object(), 3);
  const auto window = play();
  ASSERT_TRUE(window && window->pid);
  desk.destroy(window->id);
  EXPECT_EQ(invoke("show_tab", {{"tab", "quorin"}})["ok"], true);
  EXPECT_EQ(invoke("show_tab", {{"tab", "games"}})["ok"], true);
  const std::size_t heard = rooms_heard();
  ::kill(static_cast<pid_t>(*window->pid), SIGKILL);
  EXPECT_EQ(wait_for_phase("idle", heard)["last"].dump(),
            R"({"message":"The room closed unexpectedly. Your last save is kept; play again to )"
            R"(continue.","outcome":"failed","version":3})");
  EXPECT_TRUE(room_lock_free());
}

}  // namespace
}  // namespace quorin::room
