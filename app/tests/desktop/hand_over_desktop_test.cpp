// The hand-over to the installer as a person meets it: the menu's update check finds a newer
// release, Install starts the test installer, and the program ends with 0, keeping the
// website's cookie.
#include <gtest/gtest.h>

#include <thread>

#include "desktop_session.h"
#include "published_release.h"

namespace quorin::app::desktop_testing {
namespace {

using namespace std::chrono_literals;

using HandOverDesktop = DesktopSession;

TEST_F(HandOverDesktop, InstallerRunsAndTheProgramEndsWithZero) {
  const std::filesystem::path record = home / "installer-record";
  release_testing::ReleaseSpec release;
  release.installer_bytes = release_testing::recording_installer(record);
  release_testing::publish_release(server.folder(), server.port(), release);
  release_testing::add_updates_to_fixture(server.folder(), server.port(),
                                          {{"installUpdates", true}, {"updateCheckDelay", 3600}});
  sign_in_website_at_start();
  start({"--games"});
  ASSERT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s));
  desk->focus(main_window());
  desk->tap({"Alt_L", "Down", "Down", "Down", "Return"});
  std::this_thread::sleep_for(2s);
  screenshot("offer");
  // "Update and restart", where the page's dialog puts it in the 1280 x 860 content.
  const auto window = desk->geometry(main_window());
  ASSERT_TRUE(window.has_value());
  desk->click(window->x + 666, window->y + (window->height - 860) + 551 - 19);
  std::this_thread::sleep_for(3s);
  screenshot("installing");
  EXPECT_EQ(wait_for_exit(30s), 0);
  EXPECT_TRUE(testing::wait_for_path(record, 10s)) << "the installer did not run";
  expect_cookie_on_next_start();
}

}  // namespace
}  // namespace quorin::app::desktop_testing
