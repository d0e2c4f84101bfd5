// How the real program ends when a person closes its window, quits from the menu or the system
// asks it to end: the exit code, and what is left behind.
#include <gtest/gtest.h>

#include <csignal>

#include "desktop_session.h"

namespace quorin::app::desktop_testing {
namespace {

using namespace std::chrono_literals;

using ShutdownDesktop = DesktopSession;

TEST_F(ShutdownDesktop, CloseWhileIdleEndsAtOnceWithZero) {
  start();
  screenshot("idle");
  desk->request_close(main_window());
  EXPECT_EQ(wait_for_exit(10s), 0);
}

TEST_F(ShutdownDesktop, EndSignalWhileIdleEndsWithZero) {
  start();
  signal(SIGTERM);
  EXPECT_EQ(wait_for_exit(10s), 0);
}

}  // namespace
}  // namespace quorin::app::desktop_testing
