// How the real program ends when a person closes its window, quits from the menu or the system
// asks it to end: the exit code, and what is left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop_fixture.h"

namespace quorin::desktop_testing {
namespace {

using namespace std::chrono_literals;

using ShutdownDesktop = DesktopTest;

TEST_F(ShutdownDesktop, CloseWhileIdleEndsAtOnceWithZero) {
  start();
  screenshot("idle");
  desk.request_close(main_window());
  EXPECT_EQ(wait_for_exit(10s), 0);
}

TEST_F(ShutdownDesktop, EndSignalWhileIdleEndsWithZero) {
  start();
  signal(SIGTERM);
  EXPECT_EQ(wait_for_exit(10s), 0);
}

// Whatever the way out, the web engine writes its cookies first: a sign-in at the website made
// just before the end is still there at the next start.
TEST_F(ShutdownDesktop, WebsiteCookieOutlivesEachWayOut) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"close", [this] { desk.request_close(main_window()); }},
      {"quit",
       [this] {
         choose_from_menu(0, {"Up", "Return"});
       }},
      {"signal", [this] { signal(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(server.folder() / "data" / "webview");
    sign_in_website_at_start();
    server.clear_requests();
    start();
    EXPECT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s));
    c.end();
    EXPECT_EQ(wait_for_exit(15s), 0);
    expect_cookie_on_next_start();
  }
}

}  // namespace
}  // namespace quorin::desktop_testing
