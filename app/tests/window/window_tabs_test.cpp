// The desktop start's window seen from inside the application: the tab switch in all its
// forms (the page's commands, the dialog flag, a worker thread overtaken on the main thread),
// focus, the room's view of the window as it moves and is minimized, the system browser and the
// page's fixed zoom. Each case runs the real setup hook in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>
#include <QWheelEvent>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desktop_scenario.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "main/tabs.h"
#include "quorin/platform/native_window.h"
#include "testing/fixture_server.h"
#include "window_desk.h"
#include "window_manager_x11.h"
#include "x11_desk.h"

namespace quorin::desktop_testing {
namespace {

using app::App;
using framework::WebView;

constexpr char kListenTabs[] =
    "(window.__tabs = [], __QUORIN__.event.listen('tab', function (event) {"
    " window.__tabs.push(event.payload.tab); }), true)";

// A page command's outcome as the page sees it: {"ok": ..., "value": ...}.
nlohmann::json invoke(DesktopRun& run, const std::string& command, const nlohmann::json& args) {
  return run.eval("shell", "__QUORIN__.core.invoke('" + command + "', " + args.dump() +
                               ").then(function (value) { return { ok: true, value: value }; },"
                               " function (error) { return { ok: false, value: error }; })");
}

nlohmann::json tabs_heard(DesktopRun& run) {
  return run.eval("shell", "window.__tabs");
}

struct TabState {
  bool games = false;      // App's tab flag
  bool games_tab = false;  // the room's copy
  bool website_shown = false;
  bool website_focused = false;
  bool shell_focused = false;

  friend bool operator==(const TabState&, const TabState&) = default;
};

std::string describe(const TabState& state) {
  return nlohmann::json({{"games", state.games},
                         {"gamesTab", state.games_tab},
                         {"websiteShown", state.website_shown},
                         {"websiteFocused", state.website_focused},
                         {"shellFocused", state.shell_focused}})
      .dump();
}

bool holds_focus(const QWidget* view, const QWidget* focus) {
  return focus != nullptr && (focus == view || view->isAncestorOf(focus));
}

TabState tab_state(DesktopRun& run) {
  return run.on_main([&] {
    TabState state;
    {
      std::lock_guard lock(run.state->tab_mutex);
      state.games = run.state->tab;
    }
    {
      std::lock_guard lock(run.state->room->mutex);
      state.games_tab = run.state->room->state.games_tab;
    }
    const framework::Window* window = run.app.window("main");
    const WebView* website = run.app.webview("quorin");
    const WebView* shell = run.app.webview("shell");
    state.website_shown = website->isVisible();
    state.website_focused = holds_focus(website, window->focusWidget());
    state.shell_focused = holds_focus(shell, window->focusWidget());
    return state;
  });
}

// Under the dialog nothing says where the focus goes: `focus` false leaves it out.
void expect_tab_state(DesktopRun& run, const TabState& expected, const std::string& what,
                      bool focus = true) {
  TabState actual = tab_state(run);
  if (!focus) {
    actual.website_focused = expected.website_focused;
    actual.shell_focused = expected.shell_focused;
  }
  run.check(actual == expected, what + ": " + describe(actual) + " != " + describe(expected));
}

constexpr TabState kWebsiteTab{false, false, true, true, false};
constexpr TabState kGamesTab{true, true, false, false, true};

void website_first(DesktopRun& run) {
  expect_tab_state(run, kWebsiteTab, "at start");
  // The room knows the window's native handle from the start.
  const auto [owner, handle] = run.on_main([&] {
    std::lock_guard lock(run.state->room->mutex);
    return std::pair(run.state->room->state.owner,
                     static_cast<platform::NativeWindow>(run.app.window("main")->winId()));
  });
  run.check(owner == handle, "the room's owner is the window's handle");
  run.expect_eq(run.eval("quorin", "document.visibilityState"), "visible", "the website");
}
const bool website_first_registered = register_scenario("website-first", website_first);

void games_first(DesktopRun& run) {
  expect_tab_state(run, kGamesTab, "at start");
  run.expect_eq(run.eval("quorin", "document.visibilityState"), "hidden", "the website");
}
const bool games_first_registered = register_scenario("games-first", games_first);

void tab_table(DesktopRun& run) {
  run.expect_eq(run.eval("shell", kListenTabs), true, "listening");
  struct Row {
    const char* tab;
    nlohmann::json answer;
    const char* heard;  // the event, or none
    TabState after;
  };
  const nlohmann::json done = {{"ok", true}, {"value", nullptr}};
  const nlohmann::json unknown = {{"ok", false}, {"value", "Unknown tab."}};
  const Row rows[] = {
      {"games", done, "games", kGamesTab},        {"games", done, "games", kGamesTab},
      {"Games", unknown, nullptr, kGamesTab},     {"website", unknown, nullptr, kGamesTab},
      {"", unknown, nullptr, kGamesTab},          {"quorin", done, "quorin", kWebsiteTab},
      {"quorin", done, "quorin", kWebsiteTab},    {"Games", unknown, nullptr, kWebsiteTab},
      {"quorin ", unknown, nullptr, kWebsiteTab},
  };
  nlohmann::json heard = nlohmann::json::array();
  for (const Row& row : rows) {
    const std::string what = std::string("show_tab \"") + row.tab + "\"";
    run.expect_eq(invoke(run, "show_tab", {{"tab", row.tab}}), row.answer, what);
    if (row.heard != nullptr) heard.push_back(row.heard);
    run.expect_eq(tabs_heard(run), heard, what + ", events");
    expect_tab_state(run, row.after, what);
  }

  // The update dialog: the website hides under it and comes back with the focus.
  run.expect_eq(invoke(run, "set_modal", {{"open", true}}), done, "modal on");
  constexpr TabState kUnderTheDialog{false, false, false, false, false};
  expect_tab_state(run, kUnderTheDialog, "modal on the website tab", false);
  run.expect_eq(invoke(run, "set_modal", {{"open", false}}), done, "modal off");
  expect_tab_state(run, kWebsiteTab, "modal off");

  // Switching to the website under the dialog keeps it hidden until the dialog closes.
  invoke(run, "show_tab", {{"tab", "games"}});
  invoke(run, "set_modal", {{"open", true}});
  invoke(run, "show_tab", {{"tab", "quorin"}});
  expect_tab_state(run, kUnderTheDialog, "quorin under the dialog", false);
  invoke(run, "set_modal", {{"open", false}});
  expect_tab_state(run, kWebsiteTab, "the dialog closed");
  const nlohmann::json last = tabs_heard(run);
  run.expect_eq(last.is_array() && !last.empty() ? last.back() : nullptr, "quorin", "last event");
}
const bool tab_table_registered = register_scenario("tab-table", tab_table);

void worker_tab(DesktopRun& run) {
  run.expect_eq(run.eval("shell", kListenTabs), true, "listening");
  // A worker's switch alone: its steps run on the main thread later.
  std::thread([&] { app::set_tab(run.app, true); }).join();
  run.settle();
  expect_tab_state(run, kGamesTab, "a worker's switch");

  // A worker's switch to Games, overtaken on the main thread by one to the website before its
  // posted steps run: they apply the website tab then.
  run.on_main([&] {
    std::thread([&] { app::set_tab(run.app, false); }).join();
    std::thread([&] { app::set_tab(run.app, true); }).join();
    app::set_tab(run.app, false);
  });
  run.settle();
  expect_tab_state(run, kWebsiteTab, "overtaken");
  run.expect_eq(run.eval("quorin", "document.visibilityState"), "visible", "the website");
  run.expect_eq(tabs_heard(run), {"games", "quorin", "quorin", "quorin"}, "events");
}
const bool worker_tab_registered = register_scenario("worker-tab", worker_tab);

struct RoomView {
  room::Point origin;
  platform::NativeWindow owner = 0;
  bool minimized = false;
};

RoomView room_view(DesktopRun& run) {
  return run.on_main([&] {
    std::lock_guard lock(run.state->room->mutex);
    const room::RoomState& room = run.state->room->state;
    return RoomView{room.origin, room.owner, room.minimized};
  });
}

void follow_window(DesktopRun& run) {
  const QPoint moved_to(137, 61);
  run.on_main([&] { run.app.window("main")->move(moved_to); });
  run.settle();
  const auto [content, scale, handle] = run.on_main([&] {
    framework::Window* window = run.app.window("main");
    return std::tuple(window->content().mapToGlobal(QPoint(0, 0)), window->scale_factor(),
                      static_cast<platform::NativeWindow>(window->winId()));
  });
  const QPoint under_the_menu_bar = run.on_main([&] {
    return run.app.window("main")->content().mapTo(run.app.window("main"), QPoint(0, 0));
  });
  run.check(content == moved_to + under_the_menu_bar, "the window did not move");
  const RoomView moved = room_view(run);
  run.expect_eq(
      nlohmann::json({moved.origin.x, moved.origin.y}),
      nlohmann::json({std::lround(content.x() * scale), std::lround(content.y() * scale)}),
      "origin after the move");
  run.check(moved.owner == handle && handle != 0, "the owner is the main window");
  Desk desktop(std::getenv("DISPLAY"));
  const auto owner = desktop.find(moved.owner);
  run.check(owner && owner->pid == static_cast<std::uint32_t>(getpid()),
            "the owner's _NET_WM_PID is this process");
  run.check(!moved.minimized, "not minimized");

  run.on_main([&] { run.app.window("main")->setWindowState(Qt::WindowMinimized); });
  run.settle();
  run.check(room_view(run).minimized, "minimized");
  run.on_main([&] { run.app.window("main")->setWindowState(Qt::WindowNoState); });
  run.settle();
  run.check(!room_view(run).minimized, "restored");

  // A resize lays both views out again over the content area, which keeps its minimum.
  for (const QSize size : {QSize(900, 700), QSize(100, 100)}) {
    run.on_main([&] { run.app.window("main")->resize(size); });
    run.settle();
    const auto [area, shell, website] = run.on_main([&] {
      return std::tuple(run.app.window("main")->content().size(),
                        run.app.webview("shell")->geometry(),
                        run.app.webview("quorin")->geometry());
    });
    const QSize expected_area(std::max(size.width(), 640),
                              std::max(size.height() - under_the_menu_bar.y(), 560));
    run.check(area == expected_area && shell == QRect(QPoint(0, 0), area) &&
                  website == QRect(0, 44, area.width(), area.height() - 44),
              "layout at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  }
}

const bool follow_window_registered = register_scenario("follow-window", follow_window);

// Catches what the system browser would be handed, for every scheme the rule meets.
class BrowserRecorder : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void open(const QUrl& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
  }

  std::mutex mutex;
  std::vector<std::string> opened;  // guarded by mutex
};

void system_browser(DesktopRun& run) {
  auto* recorder = run.on_main([] {
    auto* made = new BrowserRecorder;
    for (const char* scheme : {"https", "http", "mailto", "file", "data"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), made, "open");
    }
    return made;
  });
  struct Case {
    const char* address;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.test/a?b#c", true},
      {"http://example.test/", false},
      {"mailto:someone@example.test", false},
      {"file:///etc/hostname", false},
      {"data:text/html,x", false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    run.on_main([&] { app::open_in_browser(run.app, QUrl(QString::fromLatin1(c.address))); });
    if (c.opened) expected.push_back(c.address);
  }
  run.settle();
  std::lock_guard lock(recorder->mutex);
  run.expect_eq(recorder->opened, expected, "opened");
}
const bool system_browser_registered = register_scenario("system-browser", system_browser);

// Under a window manager that has begun to iconify the main window while Qt has yet to hear of
// it (its main thread busy, as when a move of the manager's animation comes first): the room
// takes the window for minimized all the same, so that the player's window is not shown again,
// which would make the manager restore the whole window. Restored, it is not minimized again.
void iconified_by_the_manager(DesktopRun& run) {
  Desk desktop(std::getenv("DISPLAY"));
  const auto main = desktop.wait_for_window(static_cast<std::uint32_t>(getpid()), "Quorin");
  run.check(main.has_value(), "the manager shows the main window");
  if (!main) return;
  const auto [iconic, minimized_for_qt, minimized_for_the_room] = run.on_main([&] {
    desktop.iconify(main->id);
    // Qt handles no event while this runs: what the display server says is all there is.
    const bool seen = platform::testing::eventually([&] { return desktop.iconic(main->id); });
    const bool qt = run.app.window("main")->isMinimized();
    app::follow_main_window(run.app);
    std::lock_guard lock(run.state->room->mutex);
    return std::tuple(seen, qt, run.state->room->state.minimized);
  });
  run.check(iconic, "the manager iconified the window");
  run.check(!minimized_for_qt, "Qt had not heard of it yet (the case is not made)");
  run.check(minimized_for_the_room, "minimized for the room before Qt heard of it");
  run.settle();
  run.check(room_view(run).minimized, "minimized once Qt has heard of it");

  desktop.activate(main->id);
  run.check(platform::testing::eventually([&] { return !desktop.iconic(main->id); }),
            "the manager restored the window");
  run.check(platform::testing::eventually([&] {
              run.on_main([&] { app::follow_main_window(run.app); });
              return !room_view(run).minimized;
            }),
            "restored for the room");
}
const bool iconified_registered =
    register_scenario("iconified-by-the-manager", iconified_by_the_manager);

// Ctrl with the wheel and the zoom keys, given to a view as a person's input would be.
void zoom_gestures(QWidget* target) {
  for (const int delta : {120, 120, -120}) {
    QWheelEvent wheel(QPointF(200, 200), QPointF(200, 200), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  }
  for (const int key : {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Minus}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  }
}

void fixed_zoom(DesktopRun& run) {
  run.on_main([&] {
    for (const char* label : {"shell", "quorin"}) {
      WebView* view = run.app.webview(label);
      zoom_gestures(view->focusProxy() != nullptr ? view->focusProxy() : view);
    }
  });
  run.settle(std::chrono::milliseconds(500));
  const auto [shell, website] = run.on_main([&] {
    return std::pair(run.app.webview("shell")->page()->zoomFactor(),
                     run.app.webview("quorin")->page()->zoomFactor());
  });
  run.check(shell == 1.0, "the page's zoom changed: " + std::to_string(shell));
  run.check(website != 1.0, "the website's zoom did not change: the gestures reach no engine");
  run.expect_eq(run.eval("shell", "[innerWidth, innerHeight, devicePixelRatio]"), {1280, 860, 1},
                "the page after the gestures");
}
const bool fixed_zoom_registered = register_scenario("fixed-zoom", fixed_zoom);

class DesktopStart : public ::testing::Test {
 protected:
  void expect_scenario(const std::string& name, std::vector<std::string> arguments = {}) {
    ASSERT_TRUE(session.ready());
    arguments.insert(arguments.begin(), {"--fixture", server.folder().string()});
    const ScenarioResult result = run_scenario(session, name, arguments);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
  }

  DesktopSession session;
  quorin::testing::FixtureServer server;
};

TEST_F(DesktopStart, TheWebsiteFirstShownAndFocused) {
  expect_scenario("website-first");
}

TEST_F(DesktopStart, GamesFirstTheWebsiteHiddenAndThePageFocused) {
  expect_scenario("games-first", {"--games"});
}

TEST_F(DesktopStart, TabSwitchesByThePage) {
  expect_scenario("tab-table");
}

TEST_F(DesktopStart, AWorkersSwitchNeverUndoesALaterOne) {
  expect_scenario("worker-tab");
}

TEST_F(DesktopStart, TheRoomFollowsTheWindow) {
  expect_scenario("follow-window");
}

TEST_F(DesktopStart, TheRoomTakesTheWindowManagersIconifyAtOnce) {
  const platform::testing::WindowManager manager(session.display());
  ASSERT_TRUE(manager.running()) << "openbox";
  expect_scenario("iconified-by-the-manager");
}

TEST_F(DesktopStart, OnlyHttpsReachesTheSystemBrowser) {
  expect_scenario("system-browser");
}

TEST_F(DesktopStart, ThePageKeepsItsZoom) {
  expect_scenario("fixed-zoom");
}

}  // namespace
}  // namespace quorin::desktop_testing

#include "window_tabs_test.moc"
