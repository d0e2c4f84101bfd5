#include "quorin/games/save_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "quorin/games/player.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Describes a room that exited and saved, so a case reaches the comparison with the file unless it
// changes one of these fields.
Status exited_at(double x, double y, double z) {
  Status status;
  status.contract = 1;
  status.state = "exited";
  status.position = {x, y, z};
  status.saved = true;
  return status;
}

TEST(CheckRoomSave, ComparesTheSaveOnDiskWithTheReportedPosition) {
  struct Case {
    const char* name;
    Status status;
    const char* save;     // null: no save.json
    const char* verdict;  // null: the save checks out
  };
  Status ready = exited_at(0, 0, 0);
  ready.state = "ready";
  Status empty_error = exited_at(0, 0, 0);
  empty_error.saved = false;
  // An empty message is worded "unknown error" here, whereas the start check prints the same empty
  // message as "()".
  empty_error.save_error = "";
  Status with_error = empty_error;
  with_error.save_error = "disk full";
  // A status that does not say whether it saved is no failure: the file decides.
  Status saved_none = exited_at(0.5, 0, 0);
  saved_none.saved = std::nullopt;
  // The first cases enclose the tolerance: a difference of 0.0015 passes and one of 0.003 does
  // not. The two save error cases have no file, yet get the verdict about the error, so the
  // reported error is judged before the file is opened.
  const Case cases[] = {
      {"within the tolerance", exited_at(0.5, 0, 0), R"({"position": [0.5015, 0, 0]})", nullptr},
      {"an integer coordinate", exited_at(0, 2.001, 0), R"({"position": [0, 2, 0], "x": 1})",
       nullptr},
      {"saved absent", saved_none, R"({"position": [0.5, 0, 0]})", nullptr},
      {"beyond the tolerance", exited_at(0.5, 0, 0), R"({"position": [0.503, 0, 0]})",
       "the save on disk does not hold the position the room reported"},
      {"z differs", exited_at(1, 2, 3), R"({"position": [1, 2, 3.5]})",
       "the save on disk does not hold the position the room reported"},
      {"a string element", exited_at(3, 0, 0), R"({"position": ["3", 0, 0]})",
       "the save on disk does not hold the position the room reported"},
      {"not exited", ready, R"({"position": [0, 0, 0]})", "the room did not report that it exited"},
      {"an empty save error", empty_error, nullptr,
       "the room could not write its save (unknown error)"},
      {"a save error", with_error, nullptr, "the room could not write its save (disk full)"},
      {"no save file", exited_at(0, 0, 0), nullptr,
       "the save file could not be read (No such file or directory (os error 2))"},
      {"not JSON", exited_at(0, 0, 0), "{\"position\": [", "the save file is not readable"},
      {"a byte-order mark", exited_at(0, 0, 0), "\xEF\xBB\xBF{\"position\": [0, 0, 0]}",
       "the save file is not readable"},
      {"a string position", exited_at(0, 0, 0), R"({"position": "0,0,0"})",
       "the save file holds no position"},
      {"an array at the top", exited_at(0, 0, 0), "[0, 0, 0]", "the save file holds no position"},
      {"two elements", exited_at(0, 0, 0), R"({"position": [0, 0]})",
       "the save file holds no position"},
      {"no position", exited_at(0, 0, 0), R"({"runs": 1})", "the save file holds no position"},
  };
  for (const Case& c : cases) {
    // A folder for each case, or the file of one case would still be there for "no save file".
    testing::TempFolder folder;
    if (c.save != nullptr) testing::write_file(folder / "save.json", c.save);
    const auto result = check_room_save(c.status, folder.path());
    if (c.verdict == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.verdict) << c.name;
    }
  }
}

// A room's run of the stand-in (not headless, autoplay 1) on the account's save folder.
Result<void, std::string> room_run(const char* behaviour, const testing::TempFolder& folder) {
  // The steps run in order and the first failure is returned. "no end" and "no status" are texts
  // of this helper, so a run that went wrong cannot be mistaken for a verdict of the check.
  const testing::SignedPack pack =
      testing::write_stand_in_pack(folder / "pack", nlohmann::json::parse(behaviour));
  LaunchOptions options;
  options.autoplay = 1.0F;
  options.pack = pack.pack_path;
  options.status_path = folder / "status.json";
  options.save_folder = folder / "save";
  // Leaves an existing folder and its save.json alone, which the test of a continued save relies
  // on.
  fs::create_directories(options.save_folder);
  auto player = spawn_player(Player{testing::stand_in_player(), std::nullopt}, options);
  if (!player) return unexpected(platform::os_error_text(player.error()));
  // Tests only that the player ended in time. Exit code 0 is still a value in the optional and so
  // counts as true, and other exit codes are not looked at either.
  if (!wait_with_timeout(*player, 10s)) return unexpected(std::string("no end"));
  // Read after the player has ended, so the status is the last one it wrote.
  const std::optional<Status> status = read_status(options.status_path);
  if (!status) return unexpected(std::string("no status"));
  return check_room_save(*status, options.save_folder);
}

TEST(CheckRoomSave, JudgesRealRunsOfThePlayer) {
  struct Case {
    const char* name;
    const char* behaviour;
    const char* verdict;
  };
  const Case cases[] = {
      {"a normal run", "{}", nullptr},
      {"a save that moved on", R"({"saveOffset": 0.01})",
       "the save on disk does not hold the position the room reported"},
      {"a garbage save", R"({"save": "garbage"})", "the save file is not readable"},
      {"left ready", R"({"state": "ready"})", "the room did not report that it exited"},
      {"a failed save", R"({"saved": false, "saveError": "no space"})",
       "the room could not write its save (no space)"},
  };
  for (const Case& c : cases) {
    testing::TempFolder folder;
    const auto result = room_run(c.behaviour, folder);
    if (c.verdict == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.verdict) << c.name;
    }
  }
}

TEST(CheckRoomSave, APlayerContinuesFromTheSaveItFinds) {
  testing::TempFolder folder;
  // Placed where room_run puts its save folder, so the player finds it when it starts.
  testing::write_file(folder / "save" / "save.json", R"({"position": [2, 1, 0], "mine": true})");
  ASSERT_TRUE(room_run("{}", folder));
  const nlohmann::json save =
      nlohmann::json::parse(testing::read_file(folder / "save" / "save.json"));
  // The saved x of 2 plus the autoplay of 1 gives 3. That "mine" survives shows that the player
  // updates the document it found instead of writing a new one.
  EXPECT_EQ(save["position"], nlohmann::json::parse("[3.0, 1.0, 0.0]"));
  EXPECT_EQ(save["mine"], true);
}

}  // namespace
}  // namespace quorin::games
