/*
 * Checks who gets a room's save and who may have the room open. new_saves works out the paths, and
 * adopt_saves gives an account its folder, first copying the unowned save there if it is due to
 * that account. adopted.json records the one account that may have it. read_save adopts in the
 * same way before it reads, and lock_room keeps a second holder out. The last tests repeat the
 * contest between real processes, which signal each other through files in the data folder.
 */
#include "quorin/games/saves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/adoption_faults.h"
#include "testing/harness.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_for_path;
using testing::write_file;

// The status file is the sign that a started player is up and running. The limit only decides how
// long a failing test takes.
bool wait_for_status(const fs::path& path) {
  return wait_for_path(path, 10s);
}

class SavesTest : public ::testing::Test {
 protected:
  // The unowned save lies in saves/room, outside the accounts. Alice's own is
  // saves/accounts/alice/room/save.json.
  fs::path unowned() const { return saves_.saves / "room" / "save.json"; }
  fs::path folder_of(const std::string& account) const {
    return saves_.saves / "accounts" / account / "room";
  }
  fs::path save_of(const std::string& account) const { return folder_of(account) / "save.json"; }

  // Must stay above saves_, whose initialiser uses its path: members are initialised in the order
  // they are declared.
  testing::TempFolder data_;
  Saves saves_ = new_saves(data_.path(), "room");
};

TEST(NewSaves, JoinsTheDataFolderAndTouchesNothing) {
  // The parent does not exist, so a function that created folders would either fail here or leave
  // /nowhere behind.
  const Saves saves = new_saves("/nowhere/data", "room");
  EXPECT_EQ(saves.saves, fs::path("/nowhere/data/saves"));
  EXPECT_EQ(saves.run, fs::path("/nowhere/data/run"));
  EXPECT_EQ(saves.game, "room");
  EXPECT_FALSE(fs::exists("/nowhere"));
}

TEST_F(SavesTest, AccountIdsAreCheckedBeforeAnyFileIsTouched) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // An id becomes a folder name, so ".." and "a/b" would lead out of the account's place. The
  // length is tested on both sides of the limit, 64 and 65, and the last id has a letter outside
  // ASCII.
  const Case cases[] = {
      {"a", true},
      {"Ab3-x-9", true},
      {std::string(64, 'z'), true},
      {"", false},
      {"-a", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"..", false},
      {"a/b", false},
      {std::string(65, 'z'), false},
      {"caf\xC3\xA9", false},
  };
  // With an adoption waiting, an id that slipped through would leave files behind. Without this
  // save the absence checked below would prove nothing.
  write_file(unowned(), R"({"position": [1, 2, 3]})");
  for (const Case& c : cases) {
    EXPECT_EQ(account_id_accepted(c.id), c.accepted) << c.id;
    // Accepted ids wait for the second loop, because their adoption would create the files that
    // must still be missing after this one.
    if (c.accepted) continue;
    const auto folder = adopt_saves(saves_, c.id);
    ASSERT_FALSE(folder) << c.id;
    EXPECT_EQ(folder.error(), kAccountIdRefused);
    EXPECT_FALSE(read_save(saves_, c.id)) << c.id;
  }
  // With the unowned save waiting, no refused id took the lock or adopted it.
  EXPECT_FALSE(fs::exists(saves_.saves / "adoption.lock"));
  EXPECT_FALSE(fs::exists(saves_.saves / "adopted.json"));
  EXPECT_FALSE(fs::exists(saves_.saves / "accounts"));
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_TRUE(adopt_saves(saves_, c.id)) << c.id;
    }
  }
  // "a" is the first accepted id in the table, so it became the owner. The later ones succeeded as
  // well but did not change the record.
  EXPECT_EQ(read_file(saves_.saves / "adopted.json"), adopted_text("a", "room"));
}

TEST_F(SavesTest, WithoutAnUnownedSaveNothingIsCreated) {
  const auto folder = adopt_saves(saves_, "alice");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, folder_of("alice"));
  // Even the top folder is missing: the returned path is only worked out, and creating it is left
  // to whoever writes there.
  EXPECT_FALSE(fs::exists(saves_.saves));
}

TEST_F(SavesTest, TheFirstAccountAdoptsTheUnownedSaveAndNoOtherEver) {
  const std::string unowned_text = R"({"position": [1, 2, 3], "level": 4})";
  write_file(unowned(), unowned_text);

  ASSERT_TRUE(adopt_saves(saves_, "alice"));
  // Pins the exact text, with its two-space indentation and no newline at the end.
  EXPECT_EQ(read_file(saves_.saves / "adopted.json"),
            "{\n  \"account\": \"alice\",\n  \"game\": \"room\"\n}");
  EXPECT_EQ(read_file(save_of("alice")), unowned_text);
  // The adoption copies and does not move. The unowned file has to remain, because the second copy
  // further down is made from it.
  EXPECT_EQ(read_file(unowned()), unowned_text);
  // Both are working files of an adoption, and neither may be left once it has succeeded.
  EXPECT_FALSE(fs::exists(folder_of("alice") / "adopting.json"));
  EXPECT_FALSE(fs::exists(saves_.saves / "adopted.json.tmp"));

  const auto bob = adopt_saves(saves_, "bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->path, folder_of("bob"));
  // Bob gets a usable path and no error, but no folder, since nothing was due to him.
  EXPECT_FALSE(fs::exists(folder_of("bob")));

  // Alice's own save is never replaced; a deleted one is copied again.
  write_file(save_of("alice"), R"({"position": [9, 9, 9]})");
  ASSERT_TRUE(adopt_saves(saves_, "alice"));
  EXPECT_EQ(read_file(save_of("alice")), R"({"position": [9, 9, 9]})");
  fs::remove(save_of("alice"));
  // A leftover from an earlier attempt must not stand in the way of the new copy.
  write_file(folder_of("alice") / "adopting.json", "left by a failed attempt");
  ASSERT_TRUE(adopt_saves(saves_, "alice"));
  EXPECT_EQ(read_file(save_of("alice")), unowned_text);
  EXPECT_FALSE(fs::exists(folder_of("bob") / "save.json"));
}

TEST_F(SavesTest, AWriteCutShortByACrashDoesNotBlockTheAdoption) {
  write_file(unowned(), R"({"position": [0, 0, 0]})");
  // The cut-off text is in the temporary file only. adopted.json itself does not exist yet, so no
  // account has been recorded and the adoption is still open.
  write_file(saves_.saves / "adopted.json.tmp", "{\n  \"acc");
  ASSERT_TRUE(adopt_saves(saves_, "alice"));
  EXPECT_EQ(read_file(saves_.saves / "adopted.json"), adopted_text("alice", "room"));
  EXPECT_TRUE(fs::exists(save_of("alice")));
}

TEST_F(SavesTest, AMalformedAdoptedJsonBlocksEveryAccountSilently) {
  // A number as the account, text that is no JSON, no account at all, and an array instead of an
  // object. Since the file exists but names nobody, the save is given to nobody.
  const char* const blocking[] = {R"({"account": 7, "game": "room"})", "not json",
                                  R"({"game": "room"})", R"(["alice"])"};
  for (const char* text : blocking) {
    testing::TempFolder data;
    const Saves saves = new_saves(data.path(), "room");
    write_file(saves.saves / "room" / "save.json", R"({"position": [0, 0, 0]})");
    write_file(saves.saves / "adopted.json", text);
    for (const char* account : {"alice", "bob"}) {
      // The call still succeeds, so the account can play. It just gets no copy.
      ASSERT_TRUE(adopt_saves(saves, account)) << text;
      EXPECT_FALSE(fs::exists(saves.saves / "accounts" / account)) << text;
    }
    // The file is left as it was, neither repaired nor replaced.
    EXPECT_EQ(read_file(saves.saves / "adopted.json"), text);
  }
}

TEST_F(SavesTest, AnAdoptedJsonNamingTheAccountLetsItAdopt) {
  write_file(unowned(), R"({"position": [0, 0, 0]})");
  // The game differs from "room" and the keys are in another order, so the account alone decides.
  write_file(saves_.saves / "adopted.json", R"({"game": "other", "account": "carol"})");
  ASSERT_TRUE(adopt_saves(saves_, "carol"));
  EXPECT_TRUE(fs::exists(save_of("carol")));
  // Names are compared with their case, so "Carol" is another account than "carol".
  ASSERT_TRUE(adopt_saves(saves_, "Carol"));
  EXPECT_FALSE(fs::exists(save_of("Carol")));
}

// An adoption due for the account that stops at a failing step says so with the step's error and
// leaves the account without a save.json, so that nothing it plays can shadow the unowned save;
// once the fault is gone the next call adopts. Where nothing is due, a failure changes nothing.
TEST(AdoptionFaults, ADueAdoptionThatFailsIsReportedAndTriedAgain) {
  const std::string account(testing::kAdoptingAccount);
  for (const testing::AdoptionFault& row : testing::adoption_faults()) {
    SCOPED_TRACE(row.name);
    // Lays out the same starting state afresh. read_save and adopt_saves each get their own,
    // because either call may change the files.
    const auto laid_out = [&row] {
      auto data = std::make_unique<testing::TempFolder>();
      testing::lay_out_adoption(row, data->path() / "saves");
      return data;
    };
    const auto under_the_fault = [&row](auto call) {
      std::optional<testing::FailingStep> failing;
      // The fault lives only as long as the one call, so the retry further down runs without it.
      // Rows with no fault of this kind run the call unhindered.
      if (row.fault) failing.emplace(*row.fault, testing::adoption_fault_error());
      auto answer = call();
      if (failing) {
        // Guards against an empty success: had the call never reached the step, the row would have
        // tested nothing.
        EXPECT_TRUE(failing->failed()) << "the step was never taken";
      }
      return answer;
    };

    const auto read_data = laid_out();
    const Saves read_saves = new_saves(read_data->path(), "room");
    const fs::path own_save = testing::adopting_folder(read_saves.saves) / "save.json";
    const std::string before = read_file(own_save);
    const auto read = under_the_fault([&] { return read_save(read_saves, account); });
    // A value comes back just when the account already had a save, so a failed adoption looks like
    // no save and not like the unowned one.
    EXPECT_EQ(read.has_value(), !before.empty());

    const auto data = laid_out();
    const Saves saves = new_saves(data->path(), "room");
    const fs::path save = testing::adopting_folder(saves.saves) / "save.json";
    const auto folder = under_the_fault([&] { return adopt_saves(saves, account); });
    // A failed adoption still gives the folder. The error travels in adoption_failed beside the
    // path, so the caller can report it and go on.
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->path, testing::adopting_folder(saves.saves));
    const fs::path unowned = saves.saves / "room" / "save.json";
    if (!row.due) {
      // The streamed text is evaluated only when the expectation fails, so the optional is never
      // dereferenced while it is empty.
      EXPECT_FALSE(folder->adoption_failed) << platform::os_error_text(*folder->adoption_failed);
      EXPECT_EQ(read_file(save), before);
      EXPECT_EQ(read_file(unowned), testing::kUnownedSave);
      continue;
    }
    ASSERT_TRUE(folder->adoption_failed);
    EXPECT_EQ(platform::os_error_text(*folder->adoption_failed), row.error);
    EXPECT_FALSE(fs::exists(save));

    // Some rows need their files put right before the step can succeed. The retry then works on
    // the same data folder, with whatever the failed attempt left in it.
    if (row.mend) row.mend(saves.saves);
    const auto again = adopt_saves(saves, account);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->adoption_failed) << platform::os_error_text(*again->adoption_failed);
    EXPECT_EQ(read_file(save), testing::kUnownedSave);
    EXPECT_EQ(read_file(unowned), testing::kUnownedSave);
    EXPECT_TRUE(adoption_names(read_file(saves.saves / "adopted.json"), account));
  }
}

TEST_F(SavesTest, ReadSaveGivesAnyJsonValueUnchangedAndAdoptsFirst) {
  EXPECT_EQ(read_save(saves_, "alice"), std::nullopt);
  write_file(unowned(), R"({"position": [1, 2, 3]})");
  // Reading is enough to make alice the owner, so bob's values below can come only from his own
  // file.
  EXPECT_EQ(read_save(saves_, "alice"), nlohmann::json::parse(R"({"position": [1, 2, 3]})"));
  // The value need not be an object: an array and a bare number are returned too.
  for (const char* text : {"[1, 2]", "42", R"({"b": 1, "a": [true]})"}) {
    write_file(save_of("bob"), text);
    EXPECT_EQ(read_save(saves_, "bob"), nlohmann::json::parse(text)) << text;
  }
  write_file(save_of("bob"), "{broken");
  // A file that cannot be parsed reads the same as no file.
  EXPECT_EQ(read_save(saves_, "bob"), std::nullopt);
}

TEST_F(SavesTest, OneRoomAtATimeInThisProcess) {
  auto first = lock_room(saves_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::exists(saves_.run / "room.lock"));
  // Both locks are asked for by one process. A classic POSIX record lock belongs to the process as
  // a whole and would let the second through.
  auto second = lock_room(saves_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kRoomAlreadyOpen);
  // Putting an error in its place destroys the held lock, and that releases the room.
  first = unexpected(std::string("dropped"));
  EXPECT_TRUE(lock_room(saves_));
}

TEST_F(SavesTest, ARunFolderThatCannotBeMadeGivesTheSystemError) {
  // A regular file has the folder's name, so creating the folder fails with EEXIST.
  write_file(data_ / "run", "a file where the folder should be");
  auto locked = lock_room(saves_);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "File exists (os error 17)");
}

TEST_F(SavesTest, AStartedPlayerDoesNotKeepTheRoomLock) {
  const testing::SignedPack pack =
      testing::write_stand_in_pack(data_ / "pack", nlohmann::json{{"stop", "hang"}});
  // Taken before the player starts, so that anything the child could inherit from it is already
  // open.
  auto lock = lock_room(saves_);
  ASSERT_TRUE(lock);
  platform::ProcessCommand command;
  command.program = testing::stand_in_player();
  command.arguments = {"--headless", "--", "--quorin-pack=" + pack.pack_path.string(),
                       "--quorin-status=" + (data_ / "status.json").string(),
                       "--quorin-save=" + folder_of("alice").string()};
  auto player = platform::start_process(command);
  ASSERT_TRUE(player);
  // A freshly forked child shares its parent's descriptors until its exec. The status file shows
  // that the player is past that point, so the lock is not retried too early.
  ASSERT_TRUE(wait_for_status(data_ / "status.json"));
  lock = unexpected(std::string("dropped"));
  EXPECT_TRUE(lock_room(saves_));
  // The player is still running, so the lock came free although the child lives, not because it
  // had ended.
  EXPECT_EQ(*player->exit_code_now(), std::nullopt);
  ASSERT_TRUE(player->terminate());
}

// --- across processes -------------------------------------------------------------------------

// Holds the room lock of the data folder `argument` until it is killed.
const bool hold_room_registered =
    testing::register_harness_action("hold-room", [](const std::string& data) {
      // Stays in scope through the endless loop, so only the end of the process releases it. Exit
      // code 1 means that the room was already taken.
      auto lock = lock_room(new_saves(data, "room"));
      if (!lock) return 1;
      // Written after the lock is held: the test waits for this file before it tries the lock
      // itself.
      write_file(fs::path(data) / "holding", "");
      for (;;) std::this_thread::sleep_for(1h);
    });

// "<data>\n<account>": waits for <data>/go, then adopts for the account.
const bool adopt_registered =
    testing::register_harness_action("adopt", [](const std::string& argument) {
      // Splits at the first newline, so "/tmp/d\nalice" gives the folder /tmp/d and the account
      // alice.
      const auto newline = argument.find('\n');
      const fs::path data = argument.substr(0, newline);
      // Gives 2 when the signal never came and 1 when the adoption failed, so the exit code tells
      // the two apart.
      if (!wait_for_path(data / "go", 10s)) return 2;
      return adopt_saves(new_saves(data, "room"), argument.substr(newline + 1)) ? 0 : 1;
    });

TEST_F(SavesTest, TheRoomLockHoldsAcrossProcessesUntilTheHolderIsKilled) {
  auto holder = testing::start_harness("hold-room", data_.path().string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(wait_for_path(data_ / "holding", 10s));
  auto second = lock_room(saves_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kRoomAlreadyOpen);
  ASSERT_TRUE(holder->terminate());
  // Being told to end is not yet having ended. The wait makes sure that the holder is gone before
  // the lock is tried again.
  ASSERT_TRUE(holder->wait());
  EXPECT_TRUE(lock_room(saves_));
}

TEST_F(SavesTest, TwoProcessesAdoptingAtOnceGiveOneAdoption) {
  // Who wins depends on timing, so the race is run several times, each in a fresh data folder.
  for (int round = 0; round < 5; ++round) {
    testing::TempFolder data;
    const Saves saves = new_saves(data.path(), "room");
    write_file(saves.saves / "room" / "save.json", R"({"position": [0, 0, 0]})");
    auto alice = testing::start_harness("adopt", data.path().string() + "\nalice");
    auto bob = testing::start_harness("adopt", data.path().string() + "\nbob");
    ASSERT_TRUE(alice && bob);
    std::this_thread::sleep_for(50ms);  // both are waiting for the signal by now
    // One file releases both processes, so they start as close together as polling allows.
    write_file(data / "go", "");
    // The loser must end with 0 too: finding the save already taken is not an error.
    EXPECT_EQ(*alice->wait(), 0u);
    EXPECT_EQ(*bob->wait(), 0u);
    const std::string adopted = read_file(saves.saves / "adopted.json");
    const bool by_alice = adopted == adopted_text("alice", "room");
    EXPECT_TRUE(by_alice || adopted == adopted_text("bob", "room")) << adopted;
    // Exactly one account may have the copy, and it must be the one on record. If bob won,
    // by_alice is false, so alice must have no save and bob must have one.
    EXPECT_EQ(fs::exists(saves.saves / "accounts" / "alice" / "room" / "save.json"), by_alice);
    EXPECT_EQ(fs::exists(saves.saves / "accounts" / "bob" / "room" / "save.json"), !by_alice);
  }
}

}  // namespace
}  // namespace quorin::games
