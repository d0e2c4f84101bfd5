// The Linux side of start_detached_process, read back from /proc while the child runs:
// its own session, clean signals, only the null device open, its folder and its arguments.
#if !defined(_WIN32)

#include "quorin/platform/detached_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/lock_file.h"
#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;

std::string proc_file(std::int64_t pid, const std::string& name) {
  return read_text("/proc/" + std::to_string(pid) + "/" + name);
}

// The value of one "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(std::int64_t pid, const std::string& name) {
  std::istringstream lines(proc_file(pid, "status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + ":"))
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  }
  return {};
}

// Field `index` (1-based, after the command name) of /proc/<pid>/stat.
std::string stat_field(std::int64_t pid, int index) {
  const std::string stat = proc_file(pid, "stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= index; ++i) rest >> field;
  return field;
}

// Waits until the child has run its program (its command line is no longer ours).
bool runs_program(std::int64_t pid, const std::string& program) {
  for (int i = 0; i < 500; ++i) {
    const std::string cmdline = proc_file(pid, "cmdline");
    if (cmdline.starts_with(program + '\0')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The child's open descriptors, once they are `expected` or after 5 s. The program itself may
// open a file or two as it starts (its locale) and close them again.
std::vector<std::string> settled_descriptors(std::int64_t pid,
                                             const std::vector<std::string>& expected) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> descriptors;
  for (int i = 0; i < 250 && descriptors != expected; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    descriptors.clear();
    for (const auto& entry : fs::directory_iterator(fds)) {
      descriptors.push_back(entry.path().filename().string());
    }
    std::sort(descriptors.begin(), descriptors.end());
  }
  return descriptors;
}

void end_child(std::int64_t pid) {
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

TEST(StartDetachedProcess, TheChildHasItsOwnSessionCleanSignalsAndOnlyTheNullDevice) {
  TestFolder temp;
  // What the child must not inherit: an ignored and a blocked signal, an open descriptor.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGUSR1, &ignore, &previous);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  std::ofstream kept_open(temp / "kept-open");

  auto started = start_detached_process({"/bin/sleep", {"30"}, temp.path()});

  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(started) << os_error_text(started.error());
  const std::int64_t pid = *started;
  ASSERT_TRUE(runs_program(pid, "/bin/sleep"));

  EXPECT_EQ(proc_file(pid, "cmdline"), std::string("/bin/sleep\0"
                                                   "30\0",
                                                   14));
  EXPECT_EQ(stat_field(pid, 6), std::to_string(pid)) << "session id";
  EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
  // glibc reserves signals 32 and 33 for itself and no program can change them; whatever
  // started this test may have left them ignored.
  const std::uint64_t reserved = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  EXPECT_EQ(std::stoull(status_field(pid, "SigIgn"), nullptr, 16) & ~reserved, 0u);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), temp.path());
  const std::vector<std::string> expected{"0", "1", "2"};
  EXPECT_EQ(settled_descriptors(pid, expected), expected);
  for (const std::string& fd : expected) {
    const fs::path entry = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    EXPECT_EQ(fs::read_symlink(entry), "/dev/null") << entry;
  }
  end_child(pid);
}

// The hand-over's folder stays in use until the installer has ended: the child holds the lock
// as its descriptor 3 after this process has closed its own handle.
TEST(StartDetachedProcess, AHeldLockStaysTakenUntilTheChildEnds) {
  TestFolder temp;
  auto lock = lock_file(temp / ".lock");
  ASSERT_TRUE(lock);
  DetachedCommand command{"/bin/sleep", {"30"}, temp.path()};
  command.held_lock = &*lock;
  auto started = start_detached_process(command);
  ASSERT_TRUE(started) << os_error_text(started.error());
  const std::int64_t pid = *started;
  ASSERT_TRUE(runs_program(pid, "/bin/sleep"));
  lock->close();

  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  const std::vector<std::string> expected{"0", "1", "2", "3"};
  EXPECT_EQ(settled_descriptors(pid, expected), expected);
  EXPECT_EQ(fs::read_symlink(fds + "3"), temp / ".lock");
  auto probe = open_lock_file(temp / ".lock");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->try_lock().value(), false) << "the child holds the lock";
  end_child(pid);
  EXPECT_EQ(probe->try_lock().value(), true) << "the lock ended with the child";
}

TEST(StartDetachedProcess, FailuresAreTheSystemsError) {
  TestFolder temp;
  std::ofstream(temp / "not-a-program") << "plain text, no interpreter line\n";
  fs::permissions(temp / "not-a-program", fs::perms::owner_all);
  std::ofstream(temp / "not-executable") << "#!/bin/sh\n";
  fs::permissions(temp / "not-executable", fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    const char* name;
    DetachedCommand command;
    std::string text;
  };
  const Case cases[] = {
      {"exec format",
       {temp / "not-a-program", {"--passive"}, temp.path()},
       "Exec format error (os error 8)"},
      {"no access", {temp / "not-executable", {}, temp.path()}, "Permission denied (os error 13)"},
      {"missing program",
       {temp / "missing", {}, temp.path()},
       "No such file or directory (os error 2)"},
      {"missing folder",
       {"/bin/true", {}, temp / "missing"},
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto started = start_detached_process(c.command);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(os_error_text(started.error()), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quorin::platform

#endif
