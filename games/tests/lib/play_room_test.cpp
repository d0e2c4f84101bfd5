#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "library_fixture.h"
#include "quorin/games/player_status.h"
#include "testing/adoption_faults.h"
#include "testing/fixture_server.h"

namespace quorin::games {
namespace {

using testing::read_file;
using testing::write_file;

RoomOptions room_for(std::string account) {
  RoomOptions options;
  options.account = std::move(account);
  return options;
}

class PlayRoomTest : public LibraryTest {
 public:
  std::filesystem::path status_path() const { return data() / "run" / "status.json"; }
  std::filesystem::path pack_file() const {
    return data() / "packs" / "room" / "versions" / "1" / "room.pck";
  }
};

// Each failure after the room lock gives its message and leaves the room free. None of them
// reaches the step that creates the save folder, so it exists only where a save was adopted
// into it, and an adoption stays done.
TEST_F(PlayRoomTest, FailuresFreeTheRoom) {
  struct Case {
    const char* name;
    bool install = true;
    std::function<void(PlayRoomTest&)> prepare;
    std::string account = "account-1";
    std::string message;
    bool adopted = false;
  };
  const Case cases[] = {
      {"no pack", false, nullptr, "account-1", "No pack is installed yet."},
      {"no pack, unowned save adopted", false,
       [](PlayRoomTest& test) {
         write_file(test.data() / "saves" / "room" / "save.json", R"({"position":[1,2,3]})");
       },
       "account-1", "No pack is installed yet.", true},
      {"account id refused", true, nullptr, "bad_id",
       "Quorin sent an account id this app does not accept."},
      {"tampered pack", true,
       [](PlayRoomTest& test) {
         std::string bytes = read_file(test.pack_file());
         bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
         write_file(test.pack_file(), bytes);
       },
       "account-1",
       "The download is damaged: contents do not match the signed digest. Return to the "
       "previous version to keep playing."},
      {"save folder under a file", true,
       [](PlayRoomTest& test) { write_file(test.data() / "saves" / "accounts", "x"); }, "account-1",
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data());
    std::filesystem::remove_all(shipped());
    if (c.install) testing::write_stand_in_pack(shipped());
    auto games = open();
    ASSERT_TRUE(games) << c.name;
    if (c.prepare) c.prepare(*this);
    auto room = games->play_room(room_for(c.account));
    ASSERT_FALSE(room) << c.name;
    EXPECT_EQ(room.error(), c.message) << c.name;
    EXPECT_TRUE(room_is_free(*games)) << c.name;
    const auto save_folder = data() / "saves" / "accounts" / "account-1" / "room";
    EXPECT_EQ(std::filesystem::exists(save_folder / "save.json"), c.adopted) << c.name;
    if (!c.adopted) {
      EXPECT_FALSE(std::filesystem::exists(save_folder)) << c.name;
    }
  }
}

TEST_F(PlayRoomTest, PlayerThatCannotStart) {
  testing::write_stand_in_pack(shipped());
  GamesConfig missing = config();
  missing.player_exe = temp_ / "no-player";
  auto games = open(std::move(missing));
  ASSERT_TRUE(games);
  auto room = games->play_room(room_for("account-1"));
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error(), "The player could not start (No such file or directory (os error 2)).");
  EXPECT_TRUE(room_is_free(*games));
  // What the steps before did stays done.
  EXPECT_TRUE(std::filesystem::is_directory(data() / "saves" / "accounts" / "account-1" / "room"));
}

TEST_F(PlayRoomTest, StartsThePlayerOnTheVerifiedCurrentPack) {
  testing::FixtureServer server;  // fixture endpoints: the frame-rate limit reaches the player
  ASSERT_TRUE(server.running());
  std::filesystem::remove_all(shipped());
  testing::write_stand_in_pack(shipped(), nlohmann::json::object(), 3);
  Fixture fixture = server.endpoints();
  fixture.player_max_fps = 30;
  GamesConfig with = config();
  with.endpoints = fixture;
  auto games = open(std::move(with));
  ASSERT_TRUE(games);

  RoomOptions options = room_for("account-1");
  options.autoplay = 2.0f;
  options.embed = Embed{-5, -8, 0, 10, 1080};
  auto room = games->play_room(options);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ(room->version, 3u);
  EXPECT_EQ(room->account, "account-1");
  EXPECT_EQ(room->status_path, status_path());
  const auto save_folder = data() / "saves" / "accounts" / "account-1" / "room";
  EXPECT_EQ(room->save_folder, save_folder);
  EXPECT_TRUE(std::filesystem::is_directory(save_folder));
  EXPECT_FALSE(room_is_free(*games));

  auto code = room->player.wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  const auto log = data() / "run" / "player.log";
  const std::vector<std::string> argv = testing::log_values(log, "argv: ");
  const auto pack = data() / "packs" / "room" / "versions" / "3" / "room.pck";
  const std::vector<std::string> expected = {"--log-file",
                                             log.string(),
                                             "--max-fps",
                                             "30",
                                             "--wid",
                                             "-5",
                                             "--position",
                                             "-8,0",
                                             "--resolution",
                                             "64x1080",
                                             "--",
                                             "--quorin-pack=" + pack.string(),
                                             "--quorin-status=" + status_path().string(),
                                             "--quorin-save=" + save_folder.string(),
                                             "--quorin-autoplay=2"};
  ASSERT_FALSE(argv.empty());
  // The first value is the program itself.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);
  const auto status = read_status(status_path());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pack.version, 3u);

  // Dropping the open room frees it.
  room = unexpected(std::string("dropped"));
  EXPECT_TRUE(room_is_free(*games));
}

TEST_F(PlayRoomTest, SecondRoomIsRefusedAndLeavesTheFirstRoomsStatus) {
  auto games = open_with_pack(1);
  ASSERT_TRUE(games);
  auto first = games->play_room(room_for("account-1"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->player.wait());
  const std::string status = read_file(status_path());
  ASSERT_FALSE(status.empty());

  auto second = games->play_room(room_for("account-2"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The room is already open.");
  EXPECT_EQ(read_file(status_path()), status);
  EXPECT_FALSE(std::filesystem::exists(data() / "saves" / "accounts" / "account-2"));
}

TEST_F(PlayRoomTest, StaleStatusIsRemovedBeforeThePlayerStarts) {
  // This stand-in writes no status.json at all.
  auto games = open_with_pack(1, {{"status", false}});
  ASSERT_TRUE(games);
  write_file(status_path(), R"({"state":"exited"})");
  auto room = games->play_room(room_for("account-1"));
  ASSERT_TRUE(room) << room.error();
  ASSERT_TRUE(room->player.wait());
  EXPECT_FALSE(std::filesystem::exists(status_path()));
}

TEST_F(PlayRoomTest, StatusThatCannotBeDeletedDoesNotStopTheOpening) {
  auto games = open_with_pack(1, {{"status", false}});
  ASSERT_TRUE(games);
  // A folder with something in it is never removed by the delete.
  write_file(status_path() / "inside", "x");
  auto room = games->play_room(room_for("account-1"));
  ASSERT_TRUE(room) << room.error();
  ASSERT_TRUE(room->player.wait());
  EXPECT_TRUE(std::filesystem::is_directory(status_path()));
}

// Dropping the open room releases the room lock at once; the player runs on until its caller
// ends it.
TEST_F(PlayRoomTest, DroppingTheRoomNeitherStopsNorWaitsForThePlayer) {
  auto games = open_with_pack(1, {{"stop", "hang"}});
  ASSERT_TRUE(games);
  auto room = games->play_room(room_for("account-1"));
  ASSERT_TRUE(room) << room.error();
  const auto pid = static_cast<pid_t>(room->player.id());
  { OpenRoom dropped = std::move(room).value(); }
  EXPECT_TRUE(room_is_free(*games));
  // Still running: not ended, and not a zombie waiting to be reaped.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state_at = stat.rfind(')') + 2;
  ASSERT_LT(state_at, stat.size()) << stat;
  EXPECT_NE(stat[state_at], 'Z') << stat;
  EXPECT_NE(stat[state_at], 'X') << stat;
  ASSERT_EQ(kill(pid, SIGKILL), 0);
}

// play_room takes the room lock before it adopts: it creates the run folder and opens room.lock.
testing::StepFault in_play(testing::StepFault fault) {
  using platform::FileStep;
  if (fault.step == FileStep::create_folders || fault.step == FileStep::open_lock) ++fault.nth;
  return fault;
}

// The runs that the account's save.json records (0 without one).
std::uint64_t runs_in(const std::filesystem::path& save) {
  const std::string text = read_file(save);
  return text.empty() ? 0 : nlohmann::json::parse(text).value("runs", std::uint64_t{0});
}

// A play that would start the account from an empty folder while the unowned save waits for it
// is refused with the failing step's error, starts no player and leaves the room free; the next
// play, with the fault gone, goes on from the unowned save. Where nothing is due for the account,
// the play goes on from the account's own folder.
TEST_F(PlayRoomTest, AnAdoptionDueForTheAccountCompletesBeforeItPlays) {
  const std::string account(testing::kAdoptingAccount);
  const auto saves = data() / "saves";
  const auto save = testing::adopting_folder(saves) / "save.json";
  for (const testing::AdoptionFault& row : testing::adoption_faults()) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(data());
    auto games = open_with_pack(1);
    ASSERT_TRUE(games);
    testing::lay_out_adoption(row, saves);
    const std::uint64_t runs_before = runs_in(save);
    auto room = [&] {
      std::optional<testing::FailingStep> failing;
      if (row.fault) failing.emplace(in_play(*row.fault), testing::adoption_fault_error());
      auto opened = games->play_room(room_for(account));
      if (failing) {
        EXPECT_TRUE(failing->failed()) << "the step was never taken";
      }
      return opened;
    }();
    if (!row.due) {
      ASSERT_TRUE(room) << room.error();
      ASSERT_TRUE(room->player.wait());
      EXPECT_EQ(runs_in(save), runs_before + 1);
      continue;
    }
    ASSERT_FALSE(room);
    EXPECT_EQ(room.error(), "Could not prepare this account's save (" + row.error + ").");
    EXPECT_FALSE(std::filesystem::exists(save));
    EXPECT_FALSE(std::filesystem::exists(data() / "run" / "player.log")) << "a player started";
    EXPECT_TRUE(room_is_free(*games));

    if (row.mend) row.mend(saves);
    room = games->play_room(room_for(account));
    ASSERT_TRUE(room) << room.error();
    ASSERT_TRUE(room->player.wait());
    const auto moved_on = nlohmann::json::parse(read_file(save));
    EXPECT_EQ(moved_on.value("level", ""), "before sign-in");
    EXPECT_EQ(moved_on.value("runs", 0), 8);
  }
}

TEST_F(PlayRoomTest, TheUnownedSaveGoesToTheFirstAccount) {
  auto games = open_with_pack(1);
  ASSERT_TRUE(games);
  write_file(data() / "saves" / "room" / "save.json", R"({"position":[1,2,3]})");
  auto room = games->play_room(room_for("account-1"));
  ASSERT_TRUE(room) << room.error();
  ASSERT_TRUE(room->player.wait());
  EXPECT_NE(read_file(data() / "saves" / "adopted.json").find("\"account-1\""), std::string::npos);
}

}  // namespace
}  // namespace quorin::games
