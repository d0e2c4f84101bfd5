#include <gtest/gtest.h>

#include "quorin/build_settings.h"
#include "quorin/games/start_check.h"
#include "quorin/games/trusted_key.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;

class CheckCurrentPack : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = parse_pack_keys(build::kPackKeys);
    ASSERT_TRUE(keys);
    auto opened = open_store(data_ / "packs", *keys, PlayerProfile{"room", "4.7", 1});
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
  }

  // Declared before store_ and so destroyed after it: the folder outlives the store opened inside
  // it.
  testing::TempFolder data_;
  PackStore store_;
  const Player player_{testing::stand_in_player(), std::nullopt};
};

TEST_F(CheckCurrentPack, WithoutACurrentVersionStartsNoPlayer) {
  const auto answer = check_current_pack(store_, player_, data_.path());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No pack is installed yet.");
  // With nothing to run, not even the folder for the run may be created.
  EXPECT_FALSE(fs::exists(data_ / "check"));
}

TEST_F(CheckCurrentPack, AnswersTheStatusOfTheCurrentVersionAsJson) {
  testing::TempFolder shipped;
  testing::write_stand_in_pack(shipped.path(), nlohmann::json::object(), 4);
  ASSERT_TRUE(install_shipped_pack(store_, shipped.path()));
  const auto answer = check_current_pack(store_, player_, data_.path());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["state"], "exited");
  EXPECT_EQ((*answer)["pack"]["version"], 4);
  EXPECT_TRUE(fs::exists(data_ / "check" / "status.json"));
}

TEST_F(CheckCurrentPack, GivesTheRejectionOrTheVerdictAsTheMessage) {
  testing::TempFolder shipped;
  const testing::SignedPack pack = testing::write_stand_in_pack(shipped.path(), {{"exit", 3}}, 4);
  ASSERT_TRUE(install_shipped_pack(store_, shipped.path()));
  auto answer = check_current_pack(store_, player_, data_.path());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "it exited with exit code: 3");

  // Changed after the install, so the check has to look at the stored file again before it uses
  // it.
  testing::write_file(store_.root / "versions" / "4" / pack.manifest.file, "tampered");
  answer = check_current_pack(store_, player_, data_.path());
  ASSERT_FALSE(answer);
  // A starts-with test: rfind from position 0 can match only at the beginning. The rest of the
  // message is left open.
  EXPECT_EQ(answer.error().rfind("The download is damaged: ", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace quorin::games
