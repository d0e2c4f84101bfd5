// Kills a process with SIGKILL while it counts a launch in settings.json, after every file-system
// step and at random moments, and checks that the file left behind is always one whole record:
// the one before the launch or the one after it, never empty or cut short (an empty file would
// read as a first launch and lose firstRun, the count and updatedFrom).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "main/settings_file.h"
#include "testing/killed_run.h"
#include "testing/temp_folder.h"

namespace quorin::app {
namespace {

namespace fs = std::filesystem;

const std::string kBefore =
    "{\n  \"firstRun\": 1600000000,\n  \"launches\": 5,\n  \"version\": \"0.2.0\",\n"
    "  \"updatedFrom\": \"0.1.0\"\n}";
const std::string kAfter =
    "{\n  \"firstRun\": 1600000000,\n  \"launches\": 6,\n  \"version\": \"0.3.0\",\n"
    "  \"updatedFrom\": \"0.2.0\"\n}";

bool count_launch(const fs::path& folder) {
  load_settings(folder, "0.3.0", [] { return std::int64_t{1'700'000'000}; });
  return true;
}

class SettingsCrash : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }

  void reset() {
    fs::remove_all(folder_ / "data");
    testing::write_file(settings(), kBefore);
  }

  fs::path settings() const { return folder_ / "data" / "settings.json"; }

  // Counts one launch in a child killed right after step `kill_at` (0: never).
  testing::KilledRun run_child(long kill_at) {
    return testing::run_killed_after_step([&] { return count_launch(folder_ / "data"); }, kill_at);
  }

  void expect_whole_record(const std::string& trace) {
    const std::string text = testing::read_file(settings());
    EXPECT_TRUE(text == kBefore || text == kAfter) << trace << ": \"" << text << "\"";
  }

  testing::TempFolder folder_;
};

TEST_F(SettingsCrash, AKillAfterAnyStepLeavesTheOldOrTheNewRecord) {
  const testing::KilledRun clean = run_child(0);
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0);
  EXPECT_EQ(testing::read_file(settings()), kAfter);
  const long total_steps = clean.steps;
  ASSERT_GT(total_steps, 2);

  for (long step = 1; step <= total_steps; ++step) {
    reset();
    const int status = run_child(step).status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
    expect_whole_record("killed after step " + std::to_string(step) + " of " +
                        std::to_string(total_steps));
  }
}

TEST_F(SettingsCrash, AKillAtARandomMomentLeavesTheOldOrTheNewRecord) {
  const auto started = std::chrono::steady_clock::now();
  const int clean = run_child(0).status;
  ASSERT_TRUE(WIFEXITED(clean) && WEXITSTATUS(clean) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span);
  for (int run = 0; run < 40; ++run) {
    reset();
    const long wait = delay(random);
    testing::run_killed_after([&] { return count_launch(folder_ / "data"); },
                              std::chrono::microseconds(wait));
    expect_whole_record("run " + std::to_string(run) + ", killed after " + std::to_string(wait) +
                        " us");
  }
}

TEST(SettingsFileWrite, APipeInPlaceOfTheFileIsReplacedWithoutWaitingForAReader) {
  testing::TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "settings.json").c_str(), 0600), 0);
  const Settings settings = load_settings(folder.path(), "0.2.0", [] { return std::int64_t{5}; });
  EXPECT_EQ(settings.launches, 1u);
  EXPECT_TRUE(fs::is_regular_file(folder / "settings.json"));
  EXPECT_EQ(testing::read_file(folder / "settings.json"),
            "{\n  \"firstRun\": 5,\n  \"launches\": 1,\n  \"version\": \"0.2.0\",\n"
            "  \"updatedFrom\": null\n}");
}

}  // namespace
}  // namespace quorin::app
