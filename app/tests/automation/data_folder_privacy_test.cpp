// The data folder through the real application's starts under umask 022: made or taken over as
// this user's alone (0700) with its parents left as they were, and what the settings, the store,
// the saves and the room write inside it this user's alone too. Files that the player writes
// (its log, its status, the save itself) are the player's to make.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "automation_session.h"
#include "file_modes.h"

namespace quorin::app::automation_testing {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

using platform::testing::mode_text;

// Every folder and file of the data folder that the application made or wrote at start.
void expect_start_files_private(const fs::path& data) {
  for (const char* folder : {"packs", "packs/room", "packs/room/versions", "packs/room/incoming"}) {
    EXPECT_EQ(mode_text(data / folder), "0700") << folder;
  }
  for (const char* file : {"settings.json", "packs/room/.lock", "packs/room/state.json"}) {
    EXPECT_EQ(mode_text(data / file), "0600") << file;
  }
  for (const auto& entry : fs::recursive_directory_iterator(data / "packs" / "room" / "versions")) {
    EXPECT_EQ(mode_text(entry.path()), entry.is_directory() ? "0700" : "0600") << entry.path();
  }
}

struct StartCase {
  const char* name;
  // fixture.json's data folder inside the test's home; none: left out, so that the data folder
  // is "fixture-mode" in the local data folder (home/xdg/{identifier}).
  std::optional<const char*> data;
  // A folder inside home that an earlier build made with mode 0755, every parent too; "" none.
  const char* existing;
};

const StartCase kStartCases[] = {
    {"made_by_the_application", "data", ""},
    {"made_with_its_missing_parents", "local/share/data", ""},
    {"made_by_an_earlier_build", "local/data", "local/data"},
    {"made_in_an_open_parent", "local/data", "local"},
    {"fixture_mode_folder_made_by_the_application", std::nullopt, ""},
    {"fixture_mode_folder_made_by_an_earlier_build", std::nullopt,
     "xdg/com.tessaly.quorin/fixture-mode"},
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class DataFolderPrivacy : public AutomationSession,
                          public ::testing::WithParamInterface<StartCase> {};

TEST_P(DataFolderPrivacy, IsThisUsersAloneAfterAStart) {
  const StartCase& c = GetParam();
  const platform::testing::UmaskScope umask(022);
  const fs::path data = c.data ? home / *c.data : home / "xdg" / kIdentifier / "fixture-mode";
  std::map<fs::path, std::string> parents;  // the ones that were there, with their modes
  fs::path made = home.path();
  for (const fs::path& name : fs::path(c.existing)) {
    made /= name;
    fs::create_directory(made);
    fs::permissions(made, kOpen);
  }
  for (fs::path parent = data.parent_path(); parent != home.path().parent_path();
       parent = parent.parent_path()) {
    if (fs::exists(parent)) parents.emplace(parent, mode_text(parent));
  }
  if (fs::exists(data)) testing::write_file(data / "settings.json", "{}");

  const fs::path fixture = edited_fixture([&](nlohmann::json& f) {
    if (c.data) {
      f["data"] = data.string();
    } else {
      f.erase("data");
    }
  });
  const QuorinRun result = run_quorin(command_in(fixture, {"--automation", "about"}));
  EXPECT_EQ(result.exit_code, 0) << result.report.value_or("no report");
  EXPECT_EQ(mode_text(data), "0700");
  for (const auto& [parent, mode] : parents) EXPECT_EQ(mode_text(parent), mode) << parent;
  expect_start_files_private(data);
}

INSTANTIATE_TEST_SUITE_P(Table, DataFolderPrivacy, ::testing::ValuesIn(kStartCases),
                         [](const auto& test) { return std::string(test.param.name); });

class DataFolderFiles : public AutomationSession {};

// A play adopts the save made before sign-in: the room's lock and the adoption's files are the
// application's own.
TEST_F(DataFolderFiles, APlayLeavesTheRoomAndTheAdoptionThisUsersAlone) {
  const platform::testing::UmaskScope umask(022);
  const fs::path data = server.folder() / "data";
  ASSERT_EQ(sign_in("account-7").exit_code, 0);
  testing::write_file(data / "saves" / "room" / "save.json", R"({"position": [1, 2, 3]})");
  const QuorinRun played = run({"--automation", "play"});
  ASSERT_EQ(played.exit_code, 0) << played.report.value_or("no report");
  EXPECT_EQ(mode_text(data), "0700");
  for (const char* folder :
       {"run", "saves/accounts", "saves/accounts/account-7", "saves/accounts/account-7/room"}) {
    EXPECT_EQ(mode_text(data / folder), "0700") << folder;
  }
  for (const char* file : {"run/room.lock", "saves/adoption.lock", "saves/adopted.json"}) {
    EXPECT_EQ(mode_text(data / file), "0600") << file;
  }
}

}  // namespace
}  // namespace quorin::app::automation_testing
