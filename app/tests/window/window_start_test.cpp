// The real application in window mode, as a person meets it under an X display of its own:
// the window's X11 facts, where the website lies below the page's tab bar at three scale
// factors (read from screen grabs), the first tab, the one native window and the background it
// shows before anything paints, the pages on the debugging endpoint, the one web profile, the
// start-up session check and a set-up failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "main/main_window.h"
#include "png_file.h"
#include "quorin_window.h"

namespace quorin::desktop_testing {
namespace {

using quorin::testing::FixtureServer;

// The fixture website's background; no pixel of the page's tab bar has it.
constexpr QRgb kWebsiteBackground = 0xfff4f1ea;

// The first row of `column` at or below `top` showing the website, counted from `top`.
std::optional<int> first_website_row(const QImage& shot, int column, int top = 0) {
  for (int row = top; row < shot.height(); ++row) {
    if (shot.pixel(column, row) == kWebsiteBackground) return row - top;
  }
  return std::nullopt;
}

// The window's inside on the screen once the website is painted into it (or gone from it) and
// the picture has settled: two grabs in a row alike.
QImage grab_window(Desk& desktop, const TopLevel& window, bool website_shown) {
  QImage shot;
  QImage before;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    shot = desktop.grab(window.geometry());
    const bool shown = first_website_row(shot, window.width - 24).has_value();
    if (shown == website_shown && shot == before) break;
    before = shot;
    std::this_thread::sleep_for(200ms);
  }
  return shot;
}

// A desktop of the test's own, read on a second connection, and a fixture server.
class WindowStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session.ready()); }

  DesktopSession session;
  Desk desktop{session.display()};
  FixtureServer server;
};

struct ScaleCase {
  const char* name;
  const char* factor;  // QT_SCALE_FACTOR
  double scale;
  int bar;  // physical rows of the page's tab bar
  int width;
  int height;
  int min_width;
  int min_height;
};

class WindowAtScale : public WindowStart, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(WindowAtScale, TheWebsiteStartsBelowTheTabBar) {
  const ScaleCase& c = GetParam();
  QuorinWindow run = start_window(session, desktop, server, {}, {{"QT_SCALE_FACTOR", c.factor}});
  ASSERT_TRUE(run.ready());

  // The content area lies under the window's menu bar; the bar adds to the window's height.
  const TopLevel& window = *run.window;
  EXPECT_EQ(window.name, "Quorin");
  EXPECT_EQ(window.width, c.width);
  const int menu_bar = window.height - c.height;
  EXPECT_GE(menu_bar, 0);
  EXPECT_EQ(window.min_size, std::pair(c.min_width, c.min_height + menu_bar));

  const std::string size = "[innerWidth, innerHeight, devicePixelRatio]";
  EXPECT_EQ(run.shell_eval(size), nlohmann::json({1280, 860, c.scale}));
  EXPECT_EQ(run.website_eval(size), nlohmann::json({1280, 816, c.scale}));
  EXPECT_EQ(run.website_eval("document.visibilityState"), "visible");

  const QImage website_tab = grab_window(desktop, window, true);
  save_shot(website_tab, std::string("website-tab-scale-") + c.name);
  for (const int column : {window.width / 2, window.width - 24}) {
    EXPECT_EQ(first_website_row(website_tab, column, menu_bar), c.bar) << "column " << column;
  }

  // The person picks the Games tab: the website goes, the page's panel shows.
  EXPECT_EQ(run.shell_eval("document.getElementById('tab-games').click(), true"), true);
  EXPECT_EQ(run.website_until("document.visibilityState", "hidden"), "hidden");
  const QImage games_tab = grab_window(desktop, window, false);
  save_shot(games_tab, std::string("games-tab-scale-") + c.name);
  EXPECT_EQ(first_website_row(games_tab, window.width - 24), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, WindowAtScale,
    ::testing::Values(ScaleCase{"1", "1", 1.0, 44, 1280, 860, 640, 560},
                      ScaleCase{"1_25", "1.25", 1.25, 55, 1600, 1075, 800, 700},
                      ScaleCase{"1_375", "1.375", 1.375, 61, 1760, 1183, 880, 770}),
    [](const auto& scale) { return std::string(scale.param.name); });

// The web views are in the window before it is first shown, so Qt never makes its native
// window anew: one top-level window is mapped, once, for the application's whole life.
TEST_F(WindowStart, OneNativeWindowFromTheFirstMap) {
  for (const bool games : {true, false}) {
    Desk own{session.display()};
    QuorinWindow run =
        start_window(session, own, server,
                     games ? std::vector<std::string>{"--games"} : std::vector<std::string>{});
    ASSERT_TRUE(run.ready());
    EXPECT_EQ(own.maps_seen(), 1) << (games ? "--games" : "website first");
    EXPECT_TRUE(own.mapped(run.window->id));
  }
}

// Where nothing has painted yet, the window shows the page's own background, never black: what
// the X server itself shows of the window, with the program stopped, once a window of the test's
// over the website has gone. The website was painted there, so neither the server keeping the
// window's picture nor a window without a background (the cover's colour stays) passes.
TEST_F(WindowStart, TheWindowStartsInThePagesBackground) {
  constexpr std::uint32_t kCover = 0xff00ff;
  QuorinWindow run = start_window(session, desktop, server);
  ASSERT_TRUE(run.ready());
  const TopLevel& window = *run.window;
  grab_window(desktop, window, true);
  const WindowGeometry area{window.x + window.width / 2 - 100, window.y + window.height / 2 - 50,
                            200, 100};
  ASSERT_EQ(desktop.grab(area).pixel(100, 50), kWebsiteBackground);

  ASSERT_EQ(::kill(run.child.pid(), SIGSTOP), 0);
  const QImage uncovered = desktop.uncover(area, kCover);
  ::kill(run.child.pid(), SIGCONT);
  save_shot(uncovered, "uncovered-while-stopped");
  ASSERT_EQ(uncovered.size(), QSize(area.width, area.height));
  int others = 0;
  std::optional<QRgb> first_other;
  for (int row = 0; row < uncovered.height(); ++row) {
    for (int column = 0; column < uncovered.width(); ++column) {
      const QRgb pixel = uncovered.pixel(column, row);
      if (pixel == app::kPageBackground) continue;
      ++others;
      if (!first_other) first_other = pixel;
    }
  }
  EXPECT_EQ(others, 0) << "first other pixel: " << std::hex << first_other.value_or(0);
}

constexpr char kSelectedTab[] = "document.querySelector('[role=tab][aria-selected=true]').id";

TEST_F(WindowStart, GamesFirstHidesTheWebsite) {
  QuorinWindow run = start_window(session, desktop, server, {"--games"});
  ASSERT_TRUE(run.ready());
  EXPECT_EQ(run.website_until("document.visibilityState", "hidden"), "hidden");
  EXPECT_EQ(run.shell_until(kSelectedTab, "tab-games"), "tab-games");
  save_shot(grab_window(desktop, *run.window, false), "start-games-tab");
}

TEST_F(WindowStart, WithoutGamesTheWebsiteIsShown) {
  QuorinWindow run = start_window(session, desktop, server);
  ASSERT_TRUE(run.ready());
  EXPECT_EQ(run.website_eval("document.visibilityState"), "visible");
  EXPECT_EQ(run.shell_until(kSelectedTab, "tab-quorin"), "tab-quorin");
}

TEST_F(WindowStart, OneProfileAndBothPagesOnTheDebuggingPort) {
  QuorinWindow run = start_window(session, desktop, server);
  ASSERT_TRUE(run.ready());

  // The person signs in on the website; the tab then shows the website's own address.
  const std::string website = server.website();
  const std::string origin = website.substr(0, website.find("/quorin/"));
  run.website_eval("location.assign('" + origin +
                   "/cdn-cgi/access/login?id=account-1&email=player%40example.test'), true");
  ASSERT_EQ(run.website_until("document.readyState === 'complete' && location.href", website),
            website);

  // The endpoint lists a page by its address until it has its title.
  std::optional<std::vector<DevToolsPage>> pages;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    pages = list_pages(run.debug_port);
    const bool titled =
        pages && std::all_of(pages->begin(), pages->end(), [&](const auto& page) {
          return page.title != page.url && (page.url == website || page.id == run.shell->id);
        });
    if (titled) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  int shells = 0;
  for (const DevToolsPage& page : *pages) {
    if (page.url == "quorin://app.invalid/index.html") {
      ++shells;
      EXPECT_EQ(page.title, "Quorin");
    } else {
      EXPECT_EQ(page.url, website);
    }
  }
  EXPECT_EQ(shells, 1);

  // Both views keep their cookies and storage in the fixture's own folder, none in the normal
  // one (where Qt 6.4 still writes the profile's first preferences file, user_prefs.json).
  const std::filesystem::path webview = server.folder() / "data" / "webview";
  EXPECT_TRUE(std::filesystem::exists(webview / "Cookies"));
  EXPECT_TRUE(std::filesystem::is_directory(webview / "Local Storage"));
  const std::filesystem::path normal = session.data_home() / "com.tessaly.quorin";
  if (std::filesystem::exists(normal)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(normal)) {
      EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "user_prefs.json")
          << entry.path();
    }
  }
}

TEST_F(WindowStart, ChecksAStoredSessionOnce) {
  const std::string session_path = "/quorin/client/api/session";

  // Nothing stored: no request.
  {
    QuorinWindow run = start_window(session, desktop, server);
    ASSERT_TRUE(run.ready());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count_requests(server, session_path), 0);
  }

  // A session stored by a sign-in in automation mode, in the same keyring.
  Child sign_in = session.start_quorin(
      {"--fixture", server.folder().string(), "--automation", "sign-in"}, {{"DISPLAY", ""}});
  std::string code;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (code.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& link : server.link_codes()) code = link;
    if (code.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(code.empty()) << sign_in.err();
  server.approve(code, {{"id", "account-1"}, {"email", "player@example.test"}});
  ASSERT_EQ(sign_in.wait(30s), 0) << sign_in.err();
  server.clear_requests();

  QuorinWindow run = start_window(session, desktop, server);
  ASSERT_TRUE(run.ready());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (count_requests(server, session_path) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count_requests(server, session_path), 1);
}

// The snapshot as the page receives it through the command channel: keys in byte order.
TEST_F(WindowStart, ThePageReadsTheSnapshot) {
  constexpr char kRead[] = R"JS(__QUORIN__.core.invoke('games_status').then(function (s) {
    return { top: Object.keys(s), app: Object.keys(s.app), link: Object.keys(s.link),
             linkValue: JSON.stringify(s.link), updates: JSON.stringify(s.app.updates),
             version: s.app.version, productName: s.app.productName, tab: s.tab,
             identity: JSON.stringify(s.identity), save: s.save };
  }))JS";
  for (const bool feed : {false, true}) {
    if (feed) {
      edit_fixture(server,
                   {{"updates", server.origin() + "/downloads/quorin/windows/latest.json"}});
    }
    QuorinWindow run = start_window(session, desktop, server, {"--games"});
    ASSERT_TRUE(run.ready());
    // The page asks the website who is signed in as it starts: nobody, on its sign-in page.
    EXPECT_EQ(run.shell_until("__QUORIN__.core.invoke('games_status').then(function (s) {"
                              " return s.identity.state; })",
                              "signed-out"),
              "signed-out");
    const nlohmann::json read = run.shell_eval(kRead);
    EXPECT_EQ(read["top"],
              nlohmann::json({"account", "app", "current", "downloads", "engine", "fixture", "game",
                              "history", "identity", "link", "previous", "room", "save", "seed",
                              "tab", "trustedKeys"}));
    EXPECT_EQ(read["app"], nlohmann::json({"edition", "fixture", "productName", "settings",
                                           "update", "updates", "version", "website"}));
    EXPECT_EQ(read["link"], nlohmann::json({"note", "running"}));
    EXPECT_EQ(read["linkValue"], R"({"note":null,"running":false})");
    EXPECT_EQ(read["updates"],
              feed ? R"({"configured":true,"fixture":true})" : R"({"configured":false})");
    EXPECT_EQ(read["version"], "0.2.0");
    EXPECT_EQ(read["productName"], "Quorin");
    EXPECT_EQ(read["tab"], "games");
    EXPECT_EQ(read["identity"], R"({"state":"signed-out"})");
    EXPECT_EQ(read["save"], nullptr);
    if (!feed) {
      save_shot(grab_window(desktop, *run.window, false), "games-panel-snapshot");
    }
  }
}

TEST_F(WindowStart, ASetupFailureEndsWithoutAWindow) {
  edit_fixture(server, {{"origin", "http://127.0.0.1:1"}});
  Child child = session.start_quorin({"--fixture", server.folder().string()});
  EXPECT_EQ(child.wait(30s), 101);
  EXPECT_EQ(child.err(),
            "Failed to setup app: error encountered during setup hook: Fixture addresses must be "
            "https://127.0.0.1:<port>.\n");
  EXPECT_EQ(desktop.maps_seen(), 0);
}

}  // namespace
}  // namespace quorin::desktop_testing
