// The periodic update check's loop with a recording sleep and check, and the first delay read
// from fixture.json.
#include "main/desktop_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "framework/testing/test_app.h"
#include "main/app_state.h"

namespace quorin::app {
namespace {

using namespace std::chrono_literals;

// Thrown by the recording sleep to end a loop that would otherwise run for the process.
struct EndOfTest {};

constexpr std::chrono::seconds kCheck{-1};

// What the loop did, in order: each sleep's duration, and kCheck for each check. The sleep
// numbered `sleeps` ends the loop.
std::vector<std::chrono::seconds> run_loop(const framework::AppHandle& app,
                                           std::chrono::seconds delay, std::size_t sleeps) {
  std::vector<std::chrono::seconds> steps;
  try {
    update_check_thread(
        app, delay,
        [&](std::chrono::seconds duration) {
          steps.push_back(duration);
          if (--sleeps == 0) throw EndOfTest{};
        },
        [&] { steps.push_back(kCheck); });
  } catch (const EndOfTest&) {
  }
  return steps;
}

framework::AppHandle app_with_feed(bool feed) {
  framework::AppHandle app = framework::testing::test_app_handle();
  updates::UpdateSettings settings;
  if (feed) settings.feed = QUrl("https://127.0.0.1:1/latest.json");
  app.manage(std::make_shared<App>(settings, updates::UpdateStatus{}, [](const auto&) {}));
  return app;
}

TEST(UpdateCheckLoop, WithoutAFeedOneSleepAndNoCheck) {
  EXPECT_EQ(run_loop(app_with_feed(false), 20s, 5), (std::vector<std::chrono::seconds>{20s}));
}

TEST(UpdateCheckLoop, WithoutAppOneSleepAndNoCheck) {
  EXPECT_EQ(run_loop(framework::testing::test_app_handle(), 7s, 5),
            (std::vector<std::chrono::seconds>{7s}));
}

TEST(UpdateCheckLoop, WithAFeedTheDelayThenEverySixHours) {
  EXPECT_EQ(run_loop(app_with_feed(true), 20s, 3),
            (std::vector<std::chrono::seconds>{20s, kCheck, 21600s, kCheck, 21600s}));
}

TEST(UpdateCheckLoop, ADelayOfZeroChecksAtOnce) {
  EXPECT_EQ(run_loop(app_with_feed(true), 0s, 2),
            (std::vector<std::chrono::seconds>{0s, kCheck, 21600s}));
}

TEST(UpdateCheckLoop, TheLongestDelayIsSleptAsItIs) {
  const auto longest = first_check_delay(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(run_loop(app_with_feed(true), longest, 1),
            (std::vector<std::chrono::seconds>{std::chrono::seconds::max()}));
}

TEST(FirstCheckDelay, TwentySecondsWhenAbsentSaturatedWhenTooLong) {
  constexpr auto kLongest = std::chrono::seconds::max();
  constexpr auto kRepMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  struct Case {
    std::optional<std::uint64_t> seconds;
    std::chrono::seconds delay;
  };
  const Case cases[] = {
      {std::nullopt, 20s},
      {0, 0s},
      {5, 5s},
      {kRepMax, kLongest},
      {kRepMax + 1, kLongest},  // wrapped to the most negative value before
      {std::numeric_limits<std::uint64_t>::max(), kLongest},  // wrapped to -1 before
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_check_delay(c.seconds), c.delay) << c.seconds.value_or(0);
  }
}

}  // namespace
}  // namespace quorin::app
