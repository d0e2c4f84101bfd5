// The hand-over to the installer as a person meets it: the menu's update check finds a newer
// release, Install starts the test installer, and the program ends with 0, keeping the
// website's cookie.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "published_release.h"

namespace quorin::desktop_testing {
namespace {

using namespace std::chrono_literals;

using HandOverDesktop = DesktopTest;

TEST_F(HandOverDesktop, InstallerRunsAndTheProgramEndsWithZero) {
  const std::filesystem::path record = session.folder() / "installer-record";
  release_testing::ReleaseSpec release;
  release.installer_bytes = release_testing::recording_installer(record);
  release_testing::publish_release(server.folder(), server.port(), release);
  release_testing::add_updates_to_fixture(server,
                                          {{"installUpdates", true}, {"updateCheckDelay", 3600}});
  sign_in_website_at_start();
  start({"--games"});
  ASSERT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s));
  choose_from_menu(0, {"Down", "Down", "Return"});
  EXPECT_TRUE(
      page_shows("document.getElementById('update-dialog').open && "
                 "document.getElementById('update-status').textContent",
                 "Quorin 0.3.0 is ready to install."));
  screenshot("offer");
  click_element("update-now");
  // The dialog says so until the program ends.
  const std::string installing = "Verified. Installing and restarting Quorin…";
  bool shown = false;
  EXPECT_TRUE(wait_until(
      [&] {
        shown = shown ||
                page_eval("document.getElementById('update-status').textContent") == installing;
        return shown || wait_for_exit(0ms).has_value();
      },
      30s))
      << "Update and restart did nothing";
  if (shown) screenshot("installing");
  EXPECT_EQ(wait_for_exit(30s), 0);
  EXPECT_TRUE(testing::wait_for_path(record, 10s)) << "the installer did not run";
  expect_cookie_on_next_start();
}

}  // namespace
}  // namespace quorin::desktop_testing
