#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "quorin/games/player.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// The children of this process, whichever thread forked them.
std::set<std::string> children() {
  // Linux lists children per thread, under the task that forked them, so the lists of all tasks
  // are joined. A set makes two snapshots comparable whatever order the kernel lists them in.
  std::set<std::string> pids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream list(testing::read_file(task.path() / "children"));
    for (std::string pid; list >> pid;) pids.insert(pid);
  }
  return pids;
}

// True once `pid` names no running process (gone, or a zombie nobody has reaped yet).
bool ended_within(std::int64_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the search runs from the right. In "812 (a) b) Z 1" the last parenthesis is at index 9
    // and the state letter at 11. An empty read counts as gone.
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (stat.empty() || (close_paren != std::string::npos && stat.size() > close_paren + 2 &&
                         stat[close_paren + 2] == 'Z')) {
      return true;
    }
    // The deadline is tested after the state, so even a limit of zero takes one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A run of the stand-in on a pack with `behaviour`, its files in a folder of its own.
struct StandInRun {
  // Declared first, so it is destroyed last: the paths in the members below lie inside it.
  TempFolder folder;
  testing::SignedPack pack;
  Player player{testing::stand_in_player(), std::nullopt};
  LaunchOptions options;

  explicit StandInRun(std::string_view behaviour = "{}") {
    pack = testing::write_stand_in_pack(folder / "pack", nlohmann::json::parse(behaviour));
    options.headless = true;
    options.log_file = folder / "player.log";
    options.pack = pack.pack_path;
    options.status_path = folder / "status.json";
    options.save_folder = folder / "work" / "save";
    // Only the save folder is made in advance. Its parent, "work", matters too, because the first
    // test expects the child to run there.
    fs::create_directories(options.save_folder);
  }
};

// The variables set first are the bait: FOO and LD_PRELOAD must not reach the child, and PATH must
// not arrive with its extra folders. LANG is set so that at least one variable that is passed on
// has a value.
TEST(SpawnPlayer, GivesThePlayerItsCommandLineEnvironmentAndFolderOnly) {
  ::setenv("FOO", "bar", 1);
  ::setenv("LD_PRELOAD", "/nonexistent/libquorin-test.so", 1);
  ::setenv("PATH", "/home/someone/bin:/usr/local/bin:/usr/bin:/bin", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  StandInRun run;
  run.player.max_fps = 24;
  run.options.autoplay = 0.5F;
  auto player = spawn_player(run.player, run.options);
  ::unsetenv("FOO");
  ::unsetenv("LD_PRELOAD");
  ASSERT_TRUE(player) << platform::os_error_text(player.error());
  EXPECT_EQ(wait_with_timeout(*player, 10s), 0u);

  const std::vector<std::string> argv = testing::log_values(*run.options.log_file, "argv: ");
  // Comparing the whole list fixes the order as well as the content: engine options come before
  // "--" and game arguments after it, and one argument too many fails the test.
  const std::vector<std::string> expected_argv = {
      run.player.exe.string(),
      "--headless",
      "--log-file",
      run.options.log_file->string(),
      "--max-fps",
      "24",
      "--",
      "--quorin-pack=" + run.options.pack.string(),
      "--quorin-status=" + run.options.status_path.string(),
      "--quorin-save=" + run.options.save_folder.string(),
      "--quorin-autoplay=0.5"};
  EXPECT_EQ(argv, expected_argv);

  std::vector<std::string> expected_environment;
  // The expectation is built from this process's own values, in this order. A name that is unset
  // here must be absent from the child too, not present with an empty value.
  for (const char* name : {"HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "TMPDIR", "XDG_RUNTIME_DIR",
                           "DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name))
      expected_environment.push_back(std::string(name) + "=" + value);
  }
  // PATH is not copied: the child gets this fixed value, last in the list, although the launcher's
  // own PATH is longer.
  expected_environment.push_back("PATH=/usr/bin:/bin");
  EXPECT_EQ(testing::log_values(*run.options.log_file, "env: "), expected_environment);
  EXPECT_EQ(testing::log_values(*run.options.log_file, "cwd: "),
            std::vector<std::string>{(run.folder / "work").string()});
}

TEST(SpawnPlayer, AnExecutableThatCannotStartGivesTheSystemErrorAndLeavesNoChild) {
  TempFolder folder;
  // Each file fails in its own way: "plain" has a valid script but no execute bit, "text" may be
  // executed but has no format the kernel knows, and a directory cannot be executed at all.
  // "missing" is never created.
  testing::write_file(folder / "plain", "#!/bin/sh\nexit 0\n");
  fs::permissions(folder / "plain", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
  testing::write_file(folder / "text", "no shebang here\n");
  fs::permissions(folder / "text", fs::perms::owner_all);
  fs::create_directory(folder / "folder");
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
  StandInRun run;
  // Compared with a second snapshot at the end, so children that existed before do not matter. A
  // forked child that failed and was never reaped would show up as an extra pid.
  const std::set<std::string> before = children();
  for (const Case& c : cases) {
    auto player = spawn_player(Player{folder / c.name, std::nullopt}, run.options);
    ASSERT_FALSE(player) << c.name;
    EXPECT_EQ(platform::os_error_text(player.error()), c.text) << c.name;
  }
  EXPECT_EQ(children(), before);
}

TEST(WaitWithTimeout, AnswersAnEndedPlayerAtOnceAndEndsALateOne) {
  StandInRun quick(R"({"exit": 7})");
  auto ended = spawn_player(quick.player, quick.options);
  ASSERT_TRUE(ended);
  // Waiting here first means the player has ended before the clock starts, so the 40 ms below
  // measure wait_with_timeout alone. The 7 also shows that the exit code can be had again after an
  // earlier wait.
  ASSERT_TRUE(ended->wait());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_with_timeout(*ended, 10s), 7u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40ms);

  StandInRun slow(R"({"stop": "hang"})");
  auto hanging = spawn_player(slow.player, slow.options);
  ASSERT_TRUE(hanging);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_with_timeout(*hanging, 200ms), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the player was given its full time, the upper one that the hanging
  // process was not simply waited for.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 10s);
  EXPECT_NE(*hanging->exit_code_now(), std::nullopt);  // ended, not left running
}

TEST(SpawnPlayer, APlayerStartedFromAShortLivedThreadKeepsRunning) {
  StandInRun run(R"({"stop": "hang"})");
  std::optional<PlayerProcess> player;
  // A parent-death signal on Linux follows the thread that made the child, not the process, so a
  // player tied to this thread would die with it. The join also makes reading `player` below free
  // of a race.
  std::thread([&] {
    auto started = spawn_player(run.player, run.options);
    if (started) player.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(player);
  // Gives such a signal time to arrive before the player is found still running.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(*player->exit_code_now(), std::nullopt);
  EXPECT_EQ(wait_with_timeout(*player, 0ms), std::nullopt);
}

TEST(SpawnPlayer, ASpawnedPlayerKeepsNoDescriptorOfTheLauncher) {
  TempFolder folder;
  // Without O_CLOEXEC a plain fork and exec would pass this descriptor on to the player.
  const int kept = ::open((folder / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // inheritable
  ASSERT_GE(kept, 0);
  StandInRun run(R"({"stop": "hang"})");
  auto player = spawn_player(run.player, run.options);
  ::close(kept);
  ASSERT_TRUE(player);
  const std::string fds = "/proc/" + std::to_string(player->id()) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds)) {
    // The player may close a descriptor between the listing and this read. With an error code that
    // gives an empty path, which is not the held file, instead of an exception.
    std::error_code gone;
    EXPECT_NE(fs::read_symlink(fd.path(), gone), folder / "held");
  }
  EXPECT_EQ(wait_with_timeout(*player, 0ms), std::nullopt);
}

class PlayerDeathTest : public ::testing::Test {
 protected:
  // Each death test runs in a fresh copy of the test binary: the job is made anew there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

fs::path file_of_test_process(pid_t test_process) {
  // The pid of the test process is the one name both sides of a death test can work out, so the
  // player's pid is handed over in this file.
  return fs::temp_directory_path() / ("quorin-player-test-" + std::to_string(test_process));
}

TEST_F(PlayerDeathTest, NoPlayerOutlivesALauncherKilledOutright) {
  StandInRun run(R"({"stop": "hang"})");
  const fs::path pid_file = file_of_test_process(getpid());
  // The block runs in a re-executed copy of the test binary, where getpid() differs, so it names
  // the file after getppid(). SIGKILL lets no destructor or handler run, so the player's end
  // cannot come from cleanup in the launcher.
  EXPECT_EXIT(
      {
        auto player = spawn_player(run.player, run.options);
        if (player) std::ofstream(file_of_test_process(getppid())) << player->id();
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::string pid = testing::read_file(pid_file);
  std::error_code ignored;
  // Removed before the assertions, so a failing one leaves no file behind.
  fs::remove(pid_file, ignored);
  ASSERT_FALSE(pid.empty());
  // The player was never this process's child, so it cannot be waited for and is watched through
  // /proc instead.
  EXPECT_TRUE(ended_within(std::stoll(pid), 10s));
}

// The child that did start is ended at once; it may have run long enough to write its first
// status, so only "no child left" is a guarantee.
TEST_F(PlayerDeathTest, AJobThatCannotBeMadeFailsEveryStartTheSameWay) {
  StandInRun run(R"({"stop": "hang"})");
  // The failure is set inside the death test's process, so job creation in this process is not
  // affected. The second start must give the same error as the first, and as the process is fresh,
  // the list of children has to be empty, not merely unchanged.
  EXPECT_EXIT(
      {
        platform::fail_job_creation_for_testing(platform::os_error(EAGAIN));
        const auto first = spawn_player(run.player, run.options);
        const auto second = spawn_player(run.player, run.options);
        const bool as_expected =
            !first && !second &&
            platform::os_error_text(first.error()) ==
                "Resource temporarily unavailable (os error 11)" &&
            platform::os_error_text(second.error()) == platform::os_error_text(first.error()) &&
            children().empty();
        std::fprintf(stderr, as_expected ? "as expected\n" : "unexpected\n");
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
}

}  // namespace
}  // namespace quorin::games
