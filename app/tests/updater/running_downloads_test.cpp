// The exit's end of the installer downloads and of the verified installers waiting for their
// hand-over: the end itself returns without removing anything (its caller is the main thread,
// and an installer may be large); the removal runs beside it, counted as a running download, so
// that the wait for the downloads sees it done, and it keeps the record alive while it runs.
#include "updates/updater/running_downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "quorin/platform/file_system.h"
#include "testing/temp_folder.h"

namespace quorin::updates {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Holds every file-system step back that another thread than the test's takes, until released:
// a removal on the test's thread runs through, and is counted; one beside it stops after its
// first entry, its folder still there.
struct RemovalHold {
  // Longer than any step takes; reached only when the test never releases the hold.
  static constexpr std::chrono::seconds kBound{5};

  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id test_thread;
  bool released = false;         // mutex
  int steps_held = 0;            // mutex
  int steps_on_test_thread = 0;  // mutex
};
RemovalHold hold;

void hold_steps_off_the_test_thread() {
  std::unique_lock lock(hold.mutex);
  if (std::this_thread::get_id() == hold.test_thread) {
    ++hold.steps_on_test_thread;
    return;
  }
  ++hold.steps_held;
  hold.changed.notify_all();
  hold.changed.wait_for(lock, RemovalHold::kBound, [] { return hold.released; });
}

// Sets the hold for one scope, released and reset at its end whatever the test's assertions did.
class RemovalHoldScope {
 public:
  RemovalHoldScope() {
    std::lock_guard lock(hold.mutex);
    hold.test_thread = std::this_thread::get_id();
    hold.released = false;
    hold.steps_held = 0;
    hold.steps_on_test_thread = 0;
    platform::set_file_step_hook(hold_steps_off_the_test_thread);
  }
  ~RemovalHoldScope() {
    release();
    platform::set_file_step_hook(nullptr);
  }
  RemovalHoldScope(const RemovalHoldScope&) = delete;
  RemovalHoldScope& operator=(const RemovalHoldScope&) = delete;

  int steps_on_the_test_thread() {
    std::lock_guard lock(hold.mutex);
    return hold.steps_on_test_thread;
  }
  // Whether a step off the test's thread has come and waits.
  bool wait_for_a_held_step() {
    std::unique_lock lock(hold.mutex);
    return hold.changed.wait_for(lock, RemovalHold::kBound, [] { return hold.steps_held > 0; });
  }
  void release() {
    {
      std::lock_guard lock(hold.mutex);
      hold.released = true;
    }
    hold.changed.notify_all();
  }
};

fs::path verified_installer(const testing::TempFolder& data, const char* name) {
  const fs::path folder = data.path() / "update" / name;
  testing::write_file(folder / "quorin-installer", "verified");
  return folder;
}

TEST(RunningDownloads, TheEndLeavesTheRemovalOfAVerifiedInstallerToAThreadThatTheWaitCounts) {
  testing::TempFolder data;
  const fs::path waiting = verified_installer(data, "install-waiting");
  const fs::path handing_over = verified_installer(data, "install-handing-over");
  auto downloads = std::make_shared<RunningDownloads>();
  auto removed = downloads->verified(waiting);
  auto started = downloads->verified(handing_over);
  ASSERT_TRUE(removed && started);
  ASSERT_TRUE(started->begin_hand_over());

  RemovalHoldScope scope;
  downloads->ask_all_to_end();
  // By the steps' threads: the removal beside the end may have taken its first entry already.
  EXPECT_EQ(scope.steps_on_the_test_thread(), 0) << "removed by the end's caller";
  EXPECT_FALSE(removed->begin_hand_over()) << "the folder is the end's already";
  ASSERT_TRUE(scope.wait_for_a_held_step()) << "no removal beside the end";
  EXPECT_TRUE(fs::exists(waiting)) << "the hold let the removal end";
  EXPECT_FALSE(downloads->wait_until_ended(steady_clock::now()))
      << "the wait does not count the removal";

  scope.release();
  EXPECT_TRUE(downloads->wait_until_ended(steady_clock::now() + RemovalHold::kBound));
  EXPECT_FALSE(fs::exists(waiting)) << "the wait ended before the removal";
  EXPECT_EQ(testing::read_file(handing_over / "quorin-installer"), "verified");
}

// The process may drop its own hold of the record (the install gives up its mark, the exit
// ends) while the removal runs: the removal holds the record on until it has ended.
TEST(RunningDownloads, TheRemovalHoldsTheRecordUntilItHasEnded) {
  testing::TempFolder data;
  const fs::path folder = verified_installer(data, "install-waiting");
  auto downloads = std::make_shared<RunningDownloads>();
  const std::weak_ptr<RunningDownloads> record = downloads;
  auto verified = downloads->verified(folder);
  ASSERT_TRUE(verified);

  RemovalHoldScope scope;
  downloads->ask_all_to_end();
  ASSERT_TRUE(scope.wait_for_a_held_step());
  verified.reset();
  downloads.reset();
  EXPECT_FALSE(record.expired()) << "the removal runs on a record no one holds";

  scope.release();
  const auto bound = steady_clock::now() + RemovalHold::kBound;
  while (!record.expired() && steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(record.expired()) << "the removal never let the record go";
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace quorin::updates
