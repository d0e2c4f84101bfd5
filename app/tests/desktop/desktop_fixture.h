// One test's run of the real application with its window, driven as a person would: a desktop
// of its own (a private display 1600 x 1000, this process's D-Bus session and keyring), the
// fixture server, and the program's standard error shown on failure. The fixture's session
// entry in the keyring is cleared before and after, since all runs share it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "quorin_window.h"
#include "testing/fixture_server.h"
#include "x11_desk.h"

namespace quorin::desktop_testing {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `quorin --fixture {server} {arguments}` with a debugging port and waits until a
  // person could use it: its window "Quorin" mapped, the page and the website loaded, and the
  // page's calls answered (so its listeners are in place). `extra` is added to its environment.
  void start(const std::vector<std::string>& arguments = {}, const Environment& extra = {});
  // The program's window "Quorin" as it is now; 0 when it has none.
  XWindow main_window();
  // The exit code once the program has ended, none when `limit` passes first.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  // Sends a signal to the program, once it has taken the same signal sent before (two of one
  // kind pending at once are one).
  void signal(int number);
  // A screenshot into the build folder's desktop-screenshots/{test}-{name}.png, once the page's
  // last change has reached the screen.
  std::filesystem::path screenshot(const std::string& name);

  // A script's value in the page (a promise is awaited); null when it threw or is gone.
  nlohmann::json page_eval(const std::string& expression);
  // Evaluates in the page until the value is `expected`; whether it came within `limit`.
  bool page_shows(const std::string& expression, const nlohmann::json& expected,
                  std::chrono::milliseconds limit = 20s);
  // The same in the website tab.
  bool website_shows(const std::string& expression, const nlohmann::json& expected,
                     std::chrono::milliseconds limit = 20s);
  // The room's phase as the page reads it from the status snapshot.
  bool room_shows(const std::string& phase, std::chrono::milliseconds limit = 20s);

  // Gives the window the keyboard focus, as a click on its title would, and waits until the
  // program has it: the X server's focus and the page's own (document.hasFocus()).
  void focus();
  // Chooses an item of menu `menu` (0 "Quorin", 1 "Games") with the keyboard, as a person does
  // on Linux: Alt alone selects the bar, Right moves along it, Down opens the menu; `in_menu`
  // moves in it and ends with Return. Each step waits for what shows that it took effect: the
  // focus, the menu's window mapped under its title, the highlight moved, the menu gone. `shot`
  // names screenshots of the open menu and of the item chosen; empty takes none.
  void choose_from_menu(int menu, const std::vector<std::string>& in_menu,
                        const std::string& shot = {});
  // Clicks the page's element `id` in its middle, once the page shows it enabled.
  void click_element(const std::string& id);
  // The same for the website tab's first element that `selector` matches, on that tab.
  void click_website_element(const std::string& selector);

  // The next start signs the website in as account-1 with a kept cookie: the tab starts at the
  // gateway's sign-in, which sets it and goes on to the site.
  void sign_in_website_at_start();
  // The website session cookie of the first request of the site that carried one.
  std::optional<std::string> site_cookie() const;
  // Starts the program again at the site: its first page must carry the kept cookie. Then
  // closes it.
  void expect_cookie_on_next_start();

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  DesktopSession session{{.width = 1600, .height = 1000, .own_bus = false}};
  Desk desk{session.display()};
  quorin::testing::FixtureServer server;
  QuorinWindow run;
  std::string site;  // the fixture website's own address

 private:
  // The window's content area on the screen, below its menu bar.
  std::optional<WindowGeometry> content();
  // Clicks where `view` shows the element that `element` (a script) finds; `what` names it.
  void click_in(const DevToolsPage& view, const std::string& element, const std::string& what);
  // Waits until `area` looks other than `before`, then until it holds still; false when it did
  // not change within `limit`.
  bool wait_for_change(const WindowGeometry& area, const QImage& before,
                       std::chrono::milliseconds limit);
  void wait_for_still(const WindowGeometry& area);
};

}  // namespace quorin::desktop_testing
