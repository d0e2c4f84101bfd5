// The Linux side of start_process; windows_process_test.cpp holds the Windows one.
#if !defined(_WIN32)

#include "quorin/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TestFolder;

void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
  // The stream is a temporary and closes at the end of this statement. A script still open for
  // writing could not be executed: exec would fail with "Text file busy".
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// The children of this process, whichever thread forked them.
std::set<std::string> children() {
  std::set<std::string> pids;
  // The kernel keeps one list per thread, so a single list would miss a child forked elsewhere. A
  // zombie stays listed until it is reaped, which lets a test tell an ended child from a reaped
  // one.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream list(read_text(task.path() / "children"));
    for (std::string pid; list >> pid;) pids.insert(pid);
  }
  return pids;
}

// True once `pid` names no running process (gone, or a zombie nobody has reaped yet).
bool ended_within(std::int64_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses,
    // so the state is found from the last ')'. In "7 (sleep) Z 1" that is index 8, and the state
    // is at 10.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (stat.empty() || (close_paren != std::string::npos && stat.size() > close_paren + 2 &&
                         stat[close_paren + 2] == 'Z')) {
      return true;
    }
    // The deadline is looked at after the state, so even a limit of zero gives the process one
    // look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The "sh" after the script becomes $0, so `extra` starts at $1: {"a", "b"} arrives as $1=a and
// $2=b. Without it the first extra would be taken as $0.
ProcessCommand shell(const std::string& script, std::vector<std::string> extra = {}) {
  ProcessCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", script, "sh"};
  command.arguments.insert(command.arguments.end(), extra.begin(), extra.end());
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  return command;
}

// The default of 30 seconds is longer than the tests' own waits of up to 10, so a sleeper that
// ends earlier was ended by something else.
ProcessCommand sleeper(const char* seconds = "30") {
  ProcessCommand command;
  command.program = "/bin/sleep";
  command.arguments = {seconds};
  return command;
}

// The colon is part of the match, so a key that merely begins another key does not fit. What
// follows the colon is returned as it stands, leading tab included; "?" means that the process or
// the key was not found.
std::string status_line(std::int64_t pid, const std::string& key) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return "?";
}

TEST(StartProcess, RefusedProgramsGiveTheSystemErrorAndLeaveNoChild) {
  TestFolder scratch;
  // A valid script without an execute bit for anybody, so even root is refused.
  write_text(scratch / "plain", "#!/bin/sh\nexit 0\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                 fs::perms::others_read);
  // Executable, but in no format the kernel knows. The error expected below also rules out handing
  // such a file to a shell, as execvp does.
  write_text(scratch / "text", "just some words\n", fs::perms::owner_all);
  fs::create_directory(scratch / "folder");
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"plain", "Permission denied (os error 13)"},
      {"text", "Exec format error (os error 8)"},
      {"folder", "Permission denied (os error 13)"},
  };
  // Compared as a set, not against an empty one, so a child left by another test does not count
  // here. A refused start that left a zombie would add a pid.
  const std::set<std::string> before = children();
  for (const Case& c : cases) {
    ProcessCommand command;
    command.program = scratch / c.name;
    auto started = start_process(command);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(os_error_text(started.error()), c.text) << c.name;
  }
  EXPECT_EQ(children(), before);
}

TEST(StartProcess, AMissingWorkingFolderIsAnError) {
  TestFolder scratch;
  // The command is otherwise one that other tests start, so ENOENT points to the folder.
  ProcessCommand command = sleeper("0");
  command.working_folder = scratch / "absent";
  auto started = start_process(command);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ENOENT);
}

TEST(StartProcess, TheChildGetsOnlyWhatTheCommandGives) {
  TestFolder scratch;
  // Things of ours that must not reach the child: an inheritable descriptor, an ignored and a
  // blocked signal.
  const int leaked = dup(2);
  // dup() leaves close-on-exec off. A number below 3 would mean a standard stream was closed, and
  // the copy would then hide among the child's own three.
  ASSERT_GE(leaked, 3);
  // Ignored signals and the blocked mask both survive an exec, unlike handlers, so the child has
  // them unless the start resets them.
  signal(SIGUSR1, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  ProcessCommand command = sleeper();
  command.environment = {{"ONE", "1"}, {"EMPTY", ""}};
  command.working_folder = scratch.path();
  auto started = start_process(command);

  // Our own state is put back before the first ASSERT, which returns from the test on failure and
  // would leave the later tests with these settings.
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  signal(SIGUSR1, SIG_DFL);
  close(leaked);
  ASSERT_TRUE(started) << os_error_text(started.error());
  const std::string proc = "/proc/" + std::to_string(started->id());

  // Entries end in a NUL, so the length is given: 6 bytes for "ONE=1" and 7 for "EMPTY=", 13 in
  // all. Any inherited variable would break the equality.
  EXPECT_EQ(read_text(proc + "/environ"), std::string("ONE=1\0EMPTY=\0", 13));
  EXPECT_EQ(fs::read_symlink(proc + "/cwd"), scratch.path());
  // The dynamic loader holds descriptors of its own for a moment after the exec.
  std::map<std::string, std::string> descriptors;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    descriptors.clear();
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator(proc + "/fd")) {
      // A descriptor may close between the listing and this read; `gone` takes that error, and the
      // next round looks afresh.
      descriptors[fd.path().filename().string()] = fs::read_symlink(fd.path(), gone).string();
    }
    // A leaked descriptor would keep the count above 3 until the deadline, and the comparison
    // below would then show which one it is.
    if (descriptors.size() == 3) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  const std::map<std::string, std::string> null_streams = {
      {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
  EXPECT_EQ(descriptors, null_streams);
  // The masks are hexadecimal with signal n at bit n-1. With SIGUSR1 as 10 and SIGUSR2 as 12,
  // inherited settings would show as ...0200 here and ...0800 below.
  EXPECT_EQ(status_line(started->id(), "SigIgn"), "\t0000000000000000");
  EXPECT_EQ(status_line(started->id(), "SigBlk"), "\t0000000000000000");
  // The child leads a process group of its own, apart from the test's.
  EXPECT_EQ(getpgid(static_cast<pid_t>(started->id())), started->id());

  ASSERT_TRUE(started->terminate());
  EXPECT_EQ(*started->wait(), 128u + SIGKILL);
}

TEST(Process, ExitCodesAreTheChildsOwnOr128PlusTheSignal) {
  struct Case {
    const char* script;
    std::uint32_t code;
  };
  // $$ is the shell's own pid, so the last two scripts die by a signal: 128 + 15 = 143 and 128 +
  // 11 = 139. 255 is the largest status an exit can carry.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -SEGV $$", 128 + SIGSEGV},
  };
  for (const Case& c : cases) {
    auto started = start_process(shell(c.script));
    ASSERT_TRUE(started) << os_error_text(started.error());
    auto code = started->wait();
    ASSERT_TRUE(code) << c.script;
    EXPECT_EQ(*code, c.code) << c.script;
    // Asked again after wait() has taken the status, the handle must still give the code.
    EXPECT_EQ(*started->exit_code_now(), std::optional<std::uint32_t>(c.code)) << c.script;
  }
}

TEST(Process, OneHandleServesAWaiterAndACloserAtOnce) {
  auto started = start_process(sleeper());
  ASSERT_TRUE(started);
  const Process& child = *started;
  // Two layers: the outer result tells whether the question could be answered, and an empty
  // optional inside it means the child is still running.
  EXPECT_EQ(*child.exit_code_now(), std::nullopt);
  std::optional<std::uint32_t> seen_by_watcher;
  // A failed wait becomes 0, which differs from the 137 expected below. The result is read only
  // after join(), so the two threads do not touch it at once.
  std::thread watcher([&] { seen_by_watcher = child.wait().value_or(0); });
  // Gives the watcher time to be blocked in wait() when terminate() comes.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(child.terminate());
  watcher.join();
  EXPECT_EQ(seen_by_watcher, 128u + SIGKILL);
  // The code stays the same once read, and ending an ended child is no error.
  EXPECT_EQ(*child.wait(), 128u + SIGKILL);
  EXPECT_TRUE(child.terminate());
  EXPECT_EQ(*child.exit_code_now(), std::optional<std::uint32_t>(128u + SIGKILL));
}

TEST(Process, AChildStartedFromAShortLivedThreadOutlivesIt) {
  std::optional<Process> child;
  std::thread([&] {
    auto started = start_process(sleeper());
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  // A parent-death signal on Linux is sent when the forking thread ends, not the whole process. A
  // child tied to the short-lived thread would be dead by the end of this pause.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(*child->exit_code_now(), std::nullopt);
  ASSERT_TRUE(child->terminate());
  EXPECT_EQ(*child->wait(), 128u + SIGKILL);
}

TEST(Process, ADroppedChildIsReapedOnceItEnds) {
  std::int64_t pid = 0;
  {
    // The handle goes at the end of this block without a wait(), normally while the child still
    // has most of its 0.2 seconds to run.
    auto started = start_process(sleeper("0.2"));
    ASSERT_TRUE(started);
    pid = started->id();
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Leaving the list takes a reaping, not just an end, since a zombie is still listed.
  while (children().count(std::to_string(pid)) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(children().count(std::to_string(pid)), 0u);
}

class ProcessDeathTest : public ::testing::Test {
 protected:
  // Each death test runs in a fresh copy of the test binary, so the job is made anew there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A file that a death test's child (a fresh copy of this binary, started by this process)
// can find again: named after the test process.
fs::path file_of_test_process(pid_t test_process) {
  return fs::temp_directory_path() / ("quorin-process-test-" + std::to_string(test_process));
}

TEST_F(ProcessDeathTest, ChildrenEndWithTheProcessThatStartedThem) {
  // The block below runs in the fresh copy, whose getppid() is this process, so both sides build
  // the same name. SIGKILL lets no destructor or exit handler run there, so the sleeper's end
  // cannot come from an orderly shutdown.
  const fs::path pid_file = file_of_test_process(getpid());
  EXPECT_EXIT(
      {
        auto started = start_process(sleeper());
        if (started) std::ofstream(file_of_test_process(getppid())) << started->id();
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::string pid = read_text(pid_file);
  std::error_code ignored;
  fs::remove(pid_file, ignored);
  ASSERT_FALSE(pid.empty());
  // 10 seconds is well under the sleeper's 30, so running out by itself cannot pass. A zombie
  // counts as ended because the orphan is not ours to reap.
  EXPECT_TRUE(ended_within(std::stoll(pid), 10s));
}

TEST_F(ProcessDeathTest, AFailedJobFailsEveryStartWithTheSameErrorAndLeavesNoChild) {
  // A missing program still reports its own ENOENT, not the job's ENOMEM. The verdict leaves the
  // copy as exit code and stderr text, the two things EXPECT_EXIT checks. The copy starts with no
  // children, so the list can be compared with empty.
  EXPECT_EXIT(
      {
        fail_job_creation_for_testing(os_error(ENOMEM));
        const auto first = start_process(sleeper());
        const auto second = start_process(sleeper());
        ProcessCommand missing;
        missing.program = "/nonexistent/program";
        const auto third = start_process(missing);
        const bool as_expected =
            !first && !second && !third &&
            os_error_text(first.error()) == "Cannot allocate memory (os error 12)" &&
            os_error_text(second.error()) == os_error_text(first.error()) &&
            third.error().code == ENOENT && children().empty();
        std::fprintf(stderr, as_expected ? "as expected\n" : "unexpected\n");
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
}

}  // namespace
}  // namespace quorin::platform

#endif  // !_WIN32
