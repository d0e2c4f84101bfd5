// The application's menu at the real window, through the keyboard as a person uses it on Linux
// (no accelerators): Alt alone selects the bar, arrows and Return choose. What each item does is
// read from the fixture website's request log and from screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop_fixture.h"

namespace quorin::desktop_testing {
namespace {

using namespace std::chrono_literals;

using MenuDesktop = DesktopTest;

TEST_F(MenuDesktop, BarAboveTheContentAndItsKeys) {
  start({"--games"});
  const auto window = desk.geometry(main_window());
  ASSERT_TRUE(window.has_value());
  screenshot("games-tab");
  // The menu bar adds its height to the window; the content keeps 1280 x 860.
  EXPECT_EQ(window->width, 1280);
  EXPECT_GT(window->height, 860);
  EXPECT_LT(window->height, 860 + 60);

  // Ctrl+Q, Alt+Q and F10 do nothing. The program takes keys in order, so the menu chosen
  // next shows that they have been taken in.
  focus();
  for (const std::vector<std::string>& chord :
       {std::vector<std::string>{"Control_L", "q"}, {"Alt_L", "q"}, {"F10"}}) {
    desk.keys(chord);
    desk.keys({"Escape"});
  }

  // Home from the Games tab: the website goes to its site address and shows. A mark in the
  // document shown now tells the next one from it.
  const int home_before = count_requests(server, "/quorin/");
  ASSERT_EQ(run.website_eval("window.__before = true"), true);
  choose_from_menu(0, {"Return"}, "home");
  EXPECT_FALSE(wait_for_exit(0ms).has_value()) << "a chord ended the program";
  EXPECT_NE(main_window(), 0u);
  EXPECT_TRUE(wait_until([&] { return count_requests(server, "/quorin/") > home_before; }, 10s));
  EXPECT_TRUE(
      website_shows("!window.__before && document.visibilityState + ' ' + document.readyState",
                    "visible complete"));
  screenshot("home");
  // The website view begins right under the page's tab bar (44 px), itself under the menu bar.
  const int website_top = window->y + (window->height - 860) + 44;
  const std::uint32_t website_background = desk.pixel(window->x + 1200, website_top + 400);
  EXPECT_EQ(desk.pixel(window->x + 1200, website_top), website_background);
  EXPECT_NE(desk.pixel(window->x + 1200, website_top - 1), website_background);

  // Reload asks for the page shown (signed out: the gateway's sign-in page) again.
  const nlohmann::json shown = run.website_eval("location.pathname");
  ASSERT_TRUE(shown.is_string());
  const int reload_before = count_requests(server, shown.get<std::string>());
  choose_from_menu(0, {"Down", "Return"});
  EXPECT_TRUE(wait_until(
      [&] { return count_requests(server, shown.get<std::string>()) > reload_before; }, 10s))
      << shown;

  // Quit with the room idle: Alt, Down, Up (round to the last item), Return.
  choose_from_menu(0, {"Up", "Return"}, "quit");
  EXPECT_EQ(wait_for_exit(10s), 0);
}

// "Check for updates…" has the page open its update dialog and check the feed; chosen again
// with the dialog open, it checks again.
TEST_F(MenuDesktop, CheckForUpdatesAsksTheFeed) {
  // No periodic check meanwhile.
  edit_fixture(server,
               {{"updates", server.origin() + "/updates/latest.json"}, {"updateCheckDelay", 3600}});
  start({"--games"});
  for (int round = 1; round <= 2; ++round) {
    choose_from_menu(0, {"Down", "Down", "Return"});
    EXPECT_TRUE(
        wait_until([&] { return count_requests(server, "/updates/latest.json") >= round; }, 10s))
        << "round " << round;
    // The dialog shows the answer.
    EXPECT_TRUE(
        page_shows("document.getElementById('update-dialog').open && "
                   "document.getElementById('update-status').textContent",
                   "Quorin 0.2.0 is up to date."))
        << "round " << round;
    screenshot("update-dialog-" + std::to_string(round));
  }
}

}  // namespace
}  // namespace quorin::desktop_testing
