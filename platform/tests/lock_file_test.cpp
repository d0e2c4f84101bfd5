#include "quorin/platform/lock_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "file_step_check_scope.h"
#include "quorin/platform/file_system.h"
#include "test_folder.h"

#if defined(_WIN32)
#include "windows_child.h"
#endif

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TestFolder;

TEST(LockFile, IsCreatedEmptyAndAnExistingOneIsNeverTruncated) {
  TestFolder temp;
  {
    auto held = lock_file(temp / ".lock");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->is_locked());
    EXPECT_EQ(fs::file_size(temp / ".lock"), 0u);
  }
  { std::ofstream(temp / "room.lock", std::ios::binary) << "left by someone"; }
  auto held = lock_file(temp / "room.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(read_text(temp / "room.lock"), "left by someone");
}

TEST(LockFile, TwoHandlesInOneProcessExcludeEachOther) {
  TestFolder temp;
  auto first = open_lock_file(temp / "a.lock");
  auto second = open_lock_file(temp / "a.lock");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock().value(), true);
  EXPECT_EQ(second->try_lock().value(), false);
  EXPECT_FALSE(second->is_locked());
  first->close();
  EXPECT_FALSE(first->is_locked());
  EXPECT_EQ(second->try_lock().value(), true);
}

TEST(LockFile, DroppingTheHandleReleasesTheLock) {
  TestFolder temp;
  {
    auto held = lock_file(temp / "a.lock");
    ASSERT_TRUE(held);
    LockFile moved = std::move(held).value();
    EXPECT_TRUE(moved.is_locked());
  }
  auto again = open_lock_file(temp / "a.lock");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->try_lock().value(), true);
}

TEST(LockFile, AWaitingLockIsGrantedWhenTheHolderCloses) {
  TestFolder temp;
  auto first = lock_file(temp / "a.lock");
  ASSERT_TRUE(first);
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    auto second = lock_file(temp / "a.lock");
    granted = second.has_value();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(granted);
  first->close();
  waiter.join();
  EXPECT_TRUE(granted);
}

TEST(LockFile, OpeningFailsInAMissingFolder) {
  TestFolder temp;
  auto missing = open_lock_file(temp / "missing" / "a.lock");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_lock_file_gone(missing.error()));
  EXPECT_FALSE(lock_file(temp / "missing" / "a.lock"));
}

std::optional<OsError> opens_refused(FileStep step) {
#if defined(_WIN32)
  if (step == FileStep::open_lock) return os_error(ERROR_ACCESS_DENIED);
#else
  if (step == FileStep::open_lock) return os_error(EACCES);
#endif
  return std::nullopt;
}

// The file-step check stands for a disk or an access list that refuses the open: its error is
// the open's, and no file is made.
TEST(LockFile, AnOpenThatTheStepCheckRefusesAnswersItsErrorAndMakesNothing) {
  TestFolder temp;
  auto refused = [&] {
    const testing::FileStepCheckScope check(opens_refused);
    return open_lock_file(temp / "a.lock");
  }();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, opens_refused(FileStep::open_lock)->code);
  EXPECT_FALSE(fs::exists(temp / "a.lock"));
  EXPECT_TRUE(open_lock_file(temp / "a.lock")) << "the check stayed set";
}

// Deleted while another handle holds it: a new one is made at the path, or (Windows without
// POSIX deletes) the open is refused as for a file that is gone.
TEST(LockFile, OpeningOneDeletedWhileHeldMakesANewOneOrFindsItGone) {
#if defined(_WIN32)
  // Wine keeps a deleted file at its name, open to all, until its last handle closes.
  if (testing::running_under_wine()) GTEST_SKIP() << "Wine opens a file marked for deletion";
#endif
  TestFolder temp;
  auto held = lock_file(temp / "a.lock");
  ASSERT_TRUE(held);
  fs::remove(temp / "a.lock");
  auto again = open_lock_file(temp / "a.lock");
  if (!again) {
    EXPECT_TRUE(is_lock_file_gone(again.error())) << os_error_text(again.error());
    return;
  }
  EXPECT_EQ(again->try_lock().value(), true) << "a new file, with a lock of its own";
}

#if !defined(_WIN32)
// A child process that takes the lock, says so on a pipe, and holds it until it is killed or
// reads a byte from its other pipe.
struct LockingChild {
  pid_t pid = -1;
  int from_child = -1;
  int to_child = -1;

  explicit LockingChild(const fs::path& path) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      auto held = lock_file(path);
      char said = held ? 'L' : 'E';
      if (write(up[1], &said, 1) != 1) _exit(2);
      char ignored;
      (void)!read(down[0], &ignored, 1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_child = up[0];
    to_child = down[1];
  }
  ~LockingChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(from_child);
    close(to_child);
  }
  bool wait_until_locked() const {
    char said = 0;
    return read(from_child, &said, 1) == 1 && said == 'L';
  }
  void release() const {
    char go = 'x';
    (void)!write(to_child, &go, 1);
  }
};

TEST(LockFile, ALockOfAnotherProcessIsWaitedForUntilItClosesOrIsKilled) {
  TestFolder temp;
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "closed");
    LockingChild child(temp / "a.lock");
    ASSERT_TRUE(child.wait_until_locked());
    auto probe = open_lock_file(temp / "a.lock");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->try_lock().value(), false);

    std::atomic<bool> granted{false};
    std::thread waiter([&] { granted = lock_file(temp / "a.lock").has_value(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted);
    if (killed) {
      kill(child.pid, SIGKILL);
    } else {
      child.release();
    }
    waiter.join();
    EXPECT_TRUE(granted);
  }
}

TEST(LockFile, AChildStartedWhileTheLockIsHeldDoesNotKeepIt) {
  TestFolder temp;
  auto held = lock_file(temp / "a.lock");
  ASSERT_TRUE(held);
  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  held->close();
  auto next = open_lock_file(temp / "a.lock");
  ASSERT_TRUE(next);
  // The kernel lets a vfork parent run on before the child's exec has closed its close-on-exec
  // descriptors, so the lock may stay held for a moment; what must not happen is that it stays.
  bool locked = false;
  for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
    locked = next->try_lock().value();
    if (!locked) usleep(5000);
  }
  EXPECT_TRUE(locked);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
#endif

}  // namespace
}  // namespace quorin::platform
