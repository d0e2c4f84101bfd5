#include "quorin/games/start_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has no frame limit. The last test builds its own Player to see that a limit is passed on.
const Player kStandIn{testing::stand_in_player(), std::nullopt};

// The start check of a stand-in pack signed as `version` whose payload is `behaviour`.
Result<Status, std::string> check(const char* behaviour, std::uint64_t version = 8,
                                  std::chrono::milliseconds timeout = 10s,
                                  const Player& player = kStandIn) {
  // The folder belongs to this one call, so callers can judge only the returned result, not the
  // files of the run.
  testing::TempFolder folder;
  const testing::SignedPack pack =
      testing::write_stand_in_pack(folder / "pack", nlohmann::json::parse(behaviour), version);
  return run_start_check(player, StoredPack{pack.manifest, pack.pack_path}, folder / "check",
                         timeout);
}

TEST(RunStartCheck, GivesTheVerdictOfTheFirstStepThatFails) {
  struct Case {
    const char* name;
    const char* behaviour;
    const char* verdict;  // null: the check passes
  };
  // The packs are signed as version 8, the default of `check`. A missing status is judged before
  // the exit code: exit 1 without a status gives the "without reporting ready" text, while exit 3
  // after a status gives the plain exit code. A status that cannot be parsed gets the same text as
  // none. A null save error becomes "unknown error", but an empty one is printed as it is.
  const Case cases[] = {
      {"a normal run", "{}", nullptr},
      {"saved absent", R"({"omit": ["saved"]})", nullptr},
      {"no status, exit 0", R"({"status": false})",
       "it exited (exit code: 0) without reporting ready"},
      {"no status, exit 1", R"({"status": false, "exit": 1})",
       "it exited (exit code: 1) without reporting ready"},
      {"exit 3 after its status", R"({"exit": 3})", "it exited with exit code: 3"},
      // A segmentation fault: 128 + SIGSEGV here, 0xc0000005 on Windows.
      {"a crash after its status", R"({"stop": "crash"})", "it exited with exit code: 139"},
      {"state left ready", R"({"state": "ready"})", "it did not finish its start check"},
      {"contract 2", R"({"contract": 2})", "it did not finish its start check"},
      {"a save error", R"({"saved": false, "saveError": "disk full"})",
       "it could not write its save (disk full)"},
      {"an empty save error", R"({"saved": false, "saveError": ""})",
       "it could not write its save ()"},
      {"a null save error", R"({"saved": false, "saveError": null})",
       "it could not write its save (unknown error)"},
      {"the wrong version", R"({"version": 7})",
       "it reports version 7 but was signed as version 8"},
      {"an unreadable status", R"({"statusText": "\ufeff{}"})",
       "it exited (exit code: 0) without reporting ready"},
  };
  for (const Case& c : cases) {
    const auto result = check(c.behaviour);
    if (c.verdict == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
      if (result) {
        // The version is compared on success as well, so the returned Status is shown to come from
        // this pack's run.
        EXPECT_EQ(result->pack.version, 8u) << c.name;
      }
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.verdict) << c.name;
    }
  }
}

TEST(RunStartCheck, EndsAPlayerThatDoesNotAnswerInTime) {
  const auto start = std::chrono::steady_clock::now();
  // The limit is passed as milliseconds and comes back in the message as whole seconds. The bound
  // of 10 s below shows that the hanging player did not hold up the check.
  const auto result = check(R"({"stop": "hang"})", 8, 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no answer within 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunStartCheck, APlayerThatCannotStartOrAFolderThatCannotBeMade) {
  testing::TempFolder folder;
  // The system's error is wrapped in a sentence about the player, unlike the folder error further
  // down, which is passed on bare.
  const auto missing = check("{}", 8, 10s, Player{folder / "absent", std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the player could not start (No such file or directory (os error 2))");

  // A regular file in the place of a parent folder: nothing can be created below it, so the check
  // fails with ENOTDIR.
  testing::write_file(folder / "file", "x");
  const testing::SignedPack pack = testing::write_stand_in_pack(folder / "pack");
  const auto blocked = run_start_check(kStandIn, StoredPack{pack.manifest, pack.pack_path},
                                       folder / "file" / "check", 10s);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(RunStartCheck, RunsHeadlessInAFreshCheckFolderAndLeavesItsFilesThere) {
  testing::TempFolder folder;
  const fs::path check_folder = folder / "check";
  testing::write_file(check_folder / "stale.txt", "left by an earlier check");
  // A save that would show if it were used: continued with the autoplay of 0.5, x would be
  // reported as 5.5 instead of 0.5.
  testing::write_file(check_folder / "save" / "save.json", R"({"position": [5, 0, 0]})");
  const testing::SignedPack pack = testing::write_stand_in_pack(folder / "pack", {}, 2);
  const Player player{testing::stand_in_player(), 30};
  const auto result =
      run_start_check(player, StoredPack{pack.manifest, pack.pack_path}, check_folder, 10s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(check_folder / "stale.txt"));
  // A fresh save: the check never continues an earlier one.
  EXPECT_EQ(result->position, (std::array<double, 3>{0.5, 0, 0}));
  // The files stay after the check has returned, so a caller can still read them and the log.
  EXPECT_TRUE(fs::exists(check_folder / "status.json"));
  EXPECT_TRUE(fs::exists(check_folder / "save" / "save.json"));

  const fs::path log = check_folder / "player.log";
  const std::vector<std::string> expected = {
      player.exe.string(),
      "--headless",
      "--log-file",
      log.string(),
      "--max-fps",
      "30",
      "--",
      "--quorin-pack=" + pack.pack_path.string(),
      "--quorin-status=" + (check_folder / "status.json").string(),
      "--quorin-save=" + (check_folder / "save").string(),
      "--quorin-autoplay=0.5"};
  // Read from the log inside the check folder, so this also shows that the player took the log
  // path it was given. The frame limit of 30 appears just before the separator.
  EXPECT_EQ(testing::log_values(log, "argv: "), expected);
  // The player runs in the check folder, the parent of its save folder, as spawn_player's own test
  // expects too.
  EXPECT_EQ(testing::log_values(log, "cwd: "), std::vector<std::string>{check_folder.string()});
}

}  // namespace
}  // namespace quorin::games
