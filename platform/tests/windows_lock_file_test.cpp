// Lock files between two processes on Windows: the other process is the test child, which
// takes the lock through the same code and holds it until it is told to go or is ended.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/process.h"
#include "test_folder.h"
#include "windows_child.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_appears_within;
using testing::test_child;
using testing::TestFolder;
using testing::utf8_text;

TEST(WindowsLockFile, ALockOfAnotherProcessIsWaitedForUntilItClosesOrIsEnded) {
  TestFolder temp;
  const fs::path lock = temp / "a.lock";
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended" : "closed");
    std::error_code ignored;
    // Both rounds share the folder: a file left by the first would let the second go on before its
    // child has the lock, or tell that child to go at once.
    fs::remove(temp / "a.lock.held", ignored);
    fs::remove(temp / "a.lock.release", ignored);
    auto holder = start_process(test_child({"lock", utf8_text(lock)}));
    ASSERT_TRUE(holder) << os_error_text(holder.error());
    ASSERT_TRUE(file_appears_within(temp / "a.lock.held", 20s));

    auto probe = open_lock_file(lock);
    ASSERT_TRUE(probe);
    // A lock held elsewhere is a plain false here, not an error: value() needs a result.
    EXPECT_EQ(probe->try_lock().value(), false);

    std::atomic<bool> granted{false};
    std::thread waiter([&] { granted = lock_file(lock).has_value(); });
    // Gives the waiter time to block, so that a lock_file that returned at once would show up as
    // granted.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(granted);
    if (ended) {
      ASSERT_TRUE(holder->terminate());
    } else {
      std::ofstream(temp / "a.lock.release").close();
    }
    // Comes after the holder was told to go or ended, since lock_file returns only once the lock
    // is free.
    waiter.join();
    EXPECT_TRUE(granted);
    (void)holder->wait();
  }
}

TEST(WindowsLockFile, AChildStartedWhileTheLockIsHeldDoesNotKeepIt) {
  TestFolder temp;
  auto held = lock_file(temp / "a.lock");
  ASSERT_TRUE(held);
  auto child = start_process(test_child({"sleep"}));
  ASSERT_TRUE(child) << os_error_text(child.error());
  // The child still sleeps here, so a copy of the lock's handle in it would make the try below
  // fail.
  held->close();
  auto next = open_lock_file(temp / "a.lock");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->try_lock().value(), true);
  ASSERT_TRUE(child->terminate());
  (void)child->wait();
}

}  // namespace
}  // namespace quorin::platform

#endif  // _WIN32
