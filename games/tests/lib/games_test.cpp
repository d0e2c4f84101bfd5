/*
 * Opens a game library from good and bad configurations and checks either the parts it is made of
 * or the error text that opening returns. A test usually takes config(), changes a field or two
 * and passes it to open_games or to the fixture's open helpers. Later tests work on an opened
 * library: its note on the shipped pack, the switch to the previous version under the room lock,
 * the check of the current pack, and signing in with a code. Tests that open a library more than
 * once rely on the data folder keeping its state in between.
 */
#include "quorin/games/games.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "library_fixture.h"
#include "testing/fixture_server.h"

namespace quorin::games {
namespace {

using testing::read_file;
using testing::write_file;

// The keys have to be parsed before anything is written, since a refused configuration must leave
// no data folder behind.
TEST_F(LibraryTest, BadKeyTextCreatesNothing) {
  GamesConfig bad = config();
  bad.trusted_keys = "not-base64!";
  auto games = open_games(std::move(bad));
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error(), "a pack key is not base64");
  EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(LibraryTest, EmptyKeyTextOpensAndRefusesTheShippedPack) {
  testing::write_stand_in_pack(shipped());
  GamesConfig none = config();
  // Blanks around a comma hold no key at all, which is accepted, unlike text that is not base64.
  // With no trusted key the library still opens, and the refusal of the pack appears only in its
  // seed note.
  none.trusted_keys = " , ";
  auto games = open(std::move(none));
  ASSERT_TRUE(games);
  EXPECT_EQ(games->seed(),
            "The pack shipped with the app was not installed. The signature did not verify: "
            "signed with a key this app does not trust.");
}

TEST_F(LibraryTest, OpensThePackStoreUnderTheDataFolder) {
  auto games = open();
  ASSERT_TRUE(games);
  EXPECT_EQ(games->store().root, data() / "packs" / "room");
  // Opening alone creates this folder; no pack has been installed here.
  EXPECT_TRUE(std::filesystem::is_directory(data() / "packs" / "room" / "versions"));
  EXPECT_EQ(games->saves().saves, data() / "saves");
  EXPECT_EQ(games->saves().run, data() / "run");
  EXPECT_EQ(games->store().profile, (PlayerProfile{"room", "4.7", 1}));
  EXPECT_FALSE(games->fixture());
}

TEST_F(LibraryTest, DataFolderUnderAFileCannotHoldTheStore) {
  // A regular file in the middle of the path makes creating the folder fail with ENOTDIR, which is
  // error 20 on Linux.
  write_file(temp_ / "file", "x");
  GamesConfig under_file = config();
  under_file.data_folder = temp_ / "file" / "data";
  auto games = open_games(std::move(under_file));
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error(), "Could not open the pack store (Not a directory (os error 20)).");
}

TEST_F(LibraryTest, RelativeDataFolderAndPlayerBecomeAbsolute) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  GamesConfig relative = config();
  relative.data_folder = "relative-data";
  relative.player_exe = "player/quorin-player";
  auto games = open_games(std::move(relative));
  // Restored before the first ASSERT, which could leave the test early and let later tests run in
  // the wrong folder. The checks below also show that the paths were made absolute at opening and
  // do not follow the current folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(games) << games.error();
  EXPECT_EQ((*games)->data_folder(), temp_ / "relative-data");
  EXPECT_EQ((*games)->player().exe, temp_ / "player/quorin-player");
  EXPECT_EQ((*games)->saves().run, temp_ / "relative-data" / "run");
}

TEST_F(LibraryTest, ContentAddressDecidesThePackSource) {
  struct Case {
    std::optional<std::string> content;
    bool source;
    std::optional<std::string> message;
  };
  // No content address is valid and gives a library without a pack source; an address without the
  // final slash makes the opening fail.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {"https://quorin.example/quorin/client/api/", true, std::nullopt},
      {"https://quorin.example/quorin/client/api", false,
       "The content address must start with https:// and end with /."},
  };
  for (const Case& c : cases) {
    GamesConfig with = config();
    // std::get throws std::bad_variant_access for another alternative, so this relies on config()
    // giving ServiceEndpoints.
    std::get<ServiceEndpoints>(with.endpoints).content = c.content;
    auto games = open_games(std::move(with));
    if (c.message) {
      // A failed opening holds no library, so this case must not go on to the checks that
      // dereference `games`.
      ASSERT_FALSE(games);
      EXPECT_EQ(games.error(), *c.message);
      continue;
    }
    ASSERT_TRUE(games) << games.error();
    EXPECT_EQ((*games)->pack_source() != nullptr, c.source);
    EXPECT_FALSE((*games)->player().max_fps);
  }
}

TEST_F(LibraryTest, BadOriginGivesTheSignInClientsMessage) {
  GamesConfig bad = config();
  std::get<ServiceEndpoints>(bad.endpoints).origin = "https://quorin.example/";
  std::get<ServiceEndpoints>(bad.endpoints).content = "no";
  auto games = open_games(std::move(bad));
  ASSERT_FALSE(games);
  // The sign-in client is built before the content client.
  EXPECT_EQ(games.error(), "The Quorin address must start with https:// and have no trailing /.");
}

TEST_F(LibraryTest, FixtureEndpointsCarryTheFrameRateAndTheCertificate) {
  testing::FixtureServer server;
  ASSERT_TRUE(server.running());
  Fixture fixture = server.endpoints();
  fixture.player_max_fps = 30;
  GamesConfig with = config();
  with.endpoints = fixture;
  auto games = open(std::move(with));
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->fixture());
  EXPECT_EQ(games->player().max_fps, 30u);
  EXPECT_NE(games->pack_source(), nullptr);
  EXPECT_EQ(games->auth().describe().mode, "fixture");

  fixture.certificate = "not a certificate";
  // Assigned anew because the earlier std::move left `with` in an unspecified state.
  with = config();
  with.endpoints = fixture;
  auto refused = open_games(std::move(with));
  ASSERT_FALSE(refused);
  // Only the prefix is compared, so the wording of the detail behind it may change.
  EXPECT_TRUE(refused.error().starts_with("Fixture certificate: ")) << refused.error();
}

TEST_F(LibraryTest, SeedTellsWhatBecameOfTheShippedPack) {
  // Nothing shipped at all.
  auto games = open();
  ASSERT_TRUE(games);
  EXPECT_EQ(games->seed(),
            "The pack shipped with the app was not installed. The download is damaged: the "
            "manifest is missing.");

  games = open_with_pack(3);
  ASSERT_TRUE(games);
  EXPECT_EQ(games->seed(), "Installed pack 3 shipped with the app.");
  // The state is read back from the store, so the note is checked against what was really
  // recorded.
  EXPECT_EQ(read_state(games->store()).current, 3u);

  // The same version again: not newer, no note.
  games = open_with_pack(3);
  ASSERT_TRUE(games);
  EXPECT_FALSE(games->seed());

  // A shipped pack that does not fit this player never fails the opening.
  std::filesystem::remove_all(shipped());
  testing::SignedPackOptions options;
  options.version = 4;
  // The expected refusal is about the engine and not about the signature, so the pack must still
  // be signed correctly after this change.
  options.edit_manifest = [](Manifest& manifest) { manifest.engine = "4.6"; };
  testing::write_signed_pack(shipped(), options);
  games = open();
  ASSERT_TRUE(games);
  EXPECT_EQ(games->seed(),
            "The pack shipped with the app was not installed. This pack does not fit this player: "
            "made for engine 4.6, this player runs 4.7.");
  // The refused version 4 leaves version 3 in use.
  EXPECT_EQ(read_state(games->store()).current, 3u);
}

TEST_F(LibraryTest, UsePreviousVersionSwitchesUnderTheRoomLock) {
  // The library returned here is destroyed at once; its installed version stays in the data folder
  // and becomes the previous one when pack 2 is opened.
  open_with_pack(1);
  auto games = open_with_pack(2);
  ASSERT_TRUE(games);
  ASSERT_EQ(read_state(games->store()).previous, 1u);

  {
    // The lock lives as long as this block. While it is held the switch must be refused, and the
    // state file must keep the same bytes; after the block the same call succeeds.
    auto room = lock_room(games->saves());
    ASSERT_TRUE(room);
    const std::string before = read_file(games->store().root / "state.json");
    auto refused = games->use_previous_version();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The room is already open.");
    EXPECT_EQ(read_file(games->store().root / "state.json"), before);
  }

  auto switched = games->use_previous_version();
  ASSERT_TRUE(switched) << switched.error();
  const State state = read_state(games->store());
  // The two versions trade places, from 2 and 1 to 1 and 2, so the version just left can be
  // returned to.
  EXPECT_EQ(state.current, 1u);
  EXPECT_EQ(state.previous, 2u);
  EXPECT_TRUE(room_is_free(*games));
}

TEST_F(LibraryTest, UsePreviousVersionWithoutOneFreesTheRoom) {
  auto games = open_with_pack(1);
  ASSERT_TRUE(games);
  auto refused = games->use_previous_version();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no previous version to return to.");
  // The room lock has to be given back on the failing path too, or the room would stay closed to
  // later use.
  EXPECT_TRUE(room_is_free(*games));
}

TEST_F(LibraryTest, CheckCurrentRunsTheStartCheck) {
  auto games = open();
  ASSERT_TRUE(games);
  EXPECT_EQ(games->check_current().error(), "No pack is installed yet.");

  games = open_with_pack(2);
  ASSERT_TRUE(games);
  // With a pack installed the check returns a JSON status that names the final state and the
  // version it was run with.
  auto status = games->check_current();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["state"], "exited");
  EXPECT_EQ((*status)["pack"]["version"], 2);
}

TEST_F(LibraryTest, DeviceLinkKeepsOneCodeAndSignsIn) {
  testing::FixtureServer server;
  ASSERT_TRUE(server.running());
  GamesConfig with = config();
  with.endpoints = ServiceEndpoints{server.origin(), std::nullopt};
  auto plain = open(std::move(with));
  ASSERT_TRUE(plain);
  // Without fixture endpoints the server's certificate is not trusted.
  EXPECT_TRUE(plain->request_sign_in_code("Quorin for Windows")
                  .error()
                  .starts_with("Could not reach Quorin ("));

  Fixture fixture = server.endpoints();
  with = config();
  with.endpoints = fixture;
  auto games = open(std::move(with));
  ASSERT_TRUE(games);
  // Polling needs a code that was requested earlier from the same library object.
  EXPECT_EQ(games->poll_pending_sign_in().error(), "Start signing in first.");
  auto code = games->request_sign_in_code("Quorin for Windows");
  ASSERT_TRUE(code) << code.error();
  // The secret stays out of the JSON handed to the caller, which then polls without passing
  // anything.
  EXPECT_FALSE(code->contains("secret"));
  auto pending = games->poll_pending_sign_in();
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->state, SignInProgress::State::kPending);
  // The approval is tied to the code just given out, so the next poll changes from pending to
  // signed in.
  server.approve((*code)["code"], {{"id", "account-7"}, {"email", "seven@example.test"}});
  auto signed_in = games->poll_pending_sign_in();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(*signed_in, SignInProgress::signed_in("seven@example.test"));
  // The progress carries the email for display, while the sign-in state keeps the account id.
  EXPECT_EQ(games->auth().signed_in_account(), "account-7");
  // A finished sign-in uses up the pending code, so another poll answers as if none had been
  // requested.
  EXPECT_EQ(games->poll_pending_sign_in().error(), "Start signing in first.");
}

}  // namespace
}  // namespace quorin::games
