// One test's run of the real application with its window: a private display, the fixture
// server, a data home of its own, the keyring of the test session, and the program's standard
// error kept in a log shown on failure. The fixture's session entry is cleared before and
// after, since all runs share it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorin/platform/process.h"
#include "testing/fixture_server.h"
#include "testing/temp_folder.h"
#include "x11_desk.h"

namespace quorin::app::desktop_testing {

class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `quorin --fixture {server} {arguments}` and waits for its window "Quorin" to map
  // and settle (Qt makes the native window anew once the web engine joins it).
  void start(std::vector<std::string> arguments = {});
  // The program's window "Quorin" as it is now; 0 when it has none.
  XWindow main_window();
  // The exit code once the program has ended, none when `limit` passes first.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  // Sends a signal to the program.
  void signal(int number);
  // A screenshot into the build folder's desktop-screenshots/{test}-{name}.png.
  std::filesystem::path screenshot(const std::string& name);
  // The program's standard error so far.
  std::string log() const;

  // The next start signs the website in as account-1 with a kept cookie: the tab starts at the
  // gateway's sign-in, which sets it and goes on to the site.
  void sign_in_website_at_start();
  // The website session cookie of the first request of the site that carried one.
  std::optional<std::string> site_cookie() const;
  // Starts the program again at the site: its first page must carry the kept cookie. Then
  // closes it.
  void expect_cookie_on_next_start();

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  testing::TempFolder home;
  testing::FixtureServer server;
  std::optional<PrivateDisplay> display;
  std::optional<Desk> desk;
  std::optional<platform::Process> program;
  std::string site;  // the fixture website's own address
};

}  // namespace quorin::app::desktop_testing
