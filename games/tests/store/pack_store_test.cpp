/*
 * Tests the store's folder layout, its state file and its lock against a real temporary folder.
 * The fixture opens a store; tests then place files by hand or call record_event, and compare what
 * the readers return with what lies on disk. State travels from a State in memory through
 * state.json.tmp to state.json, and comes back through a lenient reader, a strict parser and a
 * reader for callers about to make a change. The lock tests use threads, a forked child and a
 * spawned program to show who holds .lock and when it is released.
 */
#include "quorin/games/pack_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "quorin/games/pack_versions.h"
#include "quorin/platform/lock_file.h"
#include "store/store_fixture.h"
#include "testing/temp_folder.h"

// POSIX leaves this declaration to the program; posix_spawn below needs it to hand on the
// environment.
extern char** environ;

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store_testing::StoreTest;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

Event event(std::uint64_t at, std::optional<std::uint64_t> version, std::string outcome,
            std::string detail) {
  return Event{at, version, std::move(outcome), std::move(detail)};
}

using PackStoreOpen = StoreTest;

// Opening alone writes no state.json. A missing file reads as the empty state, and its newest
// version is 0, so 0 stands for no version at all.
TEST_F(PackStoreOpen, MakesTheLayoutOfANewStore) {
  EXPECT_EQ(root(), temp_ / "packs" / "room");
  EXPECT_TRUE(fs::is_directory(root() / "versions"));
  EXPECT_TRUE(fs::is_directory(root() / "incoming"));
  ASSERT_TRUE(fs::is_regular_file(root() / ".lock"));
  EXPECT_EQ(fs::file_size(root() / ".lock"), 0u);
  EXPECT_FALSE(fs::exists(root() / "state.json"));
  EXPECT_EQ(read_state(store_), State{});
  EXPECT_EQ(newest_version(store_), 0u);
}

TEST_F(PackStoreOpen, WipesIncomingAndLeavesVersionsAlone) {
  write_file(root() / "incoming" / "3-123" / "room.pck", "half");
  write_file(root() / "incoming" / "stray", "x");
  // No state.json names version 3, yet it must survive: opening does not remove versions that the
  // state fails to mention.
  write_file(root() / "versions" / "3" / "room.pck", "kept");
  auto reopened = open_store(temp_ / "packs", store_testing::test_keys(), room_player_profile());
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(incoming_is_empty());
  EXPECT_EQ(read_file(root() / "versions" / "3" / "room.pck"), "kept");
}

TEST(PackStoreOpenFailure, ADataFolderUnderAPlainFileGivesTheSystemsError) {
  TempFolder temp;
  write_file(temp / "data", "a file, not a folder");
  // The parent of the store is a plain file, so creating folders below it fails with ENOTDIR. The
  // file must stay as it was, unlike a plain file named incoming inside the store, which gets
  // replaced.
  auto opened = open_store(temp / "data" / "packs", {}, room_player_profile());
  ASSERT_FALSE(opened);
  EXPECT_EQ(platform::os_error_text(opened.error()), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(temp / "data"), "a file, not a folder");
}

TEST_F(PackStoreOpen, ReplacesAPlainFileNamedIncomingAndReleasesTheLock) {
  write_file(root() / "incoming", "x");
  ASSERT_TRUE(open_store(temp_ / "packs", {}, room_player_profile()));
  EXPECT_TRUE(fs::is_directory(root() / "incoming"));
  auto probe = platform::open_lock_file(root() / ".lock");
  ASSERT_TRUE(probe);
  // try_lock returns at once, so a lock left behind fails the test instead of hanging it. The
  // fixture's own store is still open here, which shows that an open store does not keep the lock.
  EXPECT_TRUE(probe->try_lock().value());
}

// An absent `expected` sets two demands: read_state must give the empty state and parse_state must
// fail. EmptyObject and Empty both read as empty, and only the strict parser tells them apart.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<State> expected;  // none: reads as the empty state
};

// Depth 3 gives "[[[]]]".
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

const State kOneEvent{7, 5, {Event{100, 7, "installed", "Room (downloaded)"}}};
const char* const kOneEventText =
    R"j({"current":7,"previous":5,"history":[{"at":100,"version":7,"outcome":"installed","detail":"Room (downloaded)"}]})j";

// Takes the number as raw text, so a row can hold values that no 64-bit integer could, such as -1
// or 2 to the power of 64.
std::string one_event_with(std::string_view at_value) {
  return std::string(R"j({"current":7,"history":[{"at":)j") + std::string(at_value) +
         R"j(,"version":7,"outcome":"installed","detail":"x"}]})j";
}

// StoreTest already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class ReadState : public StoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadState, FollowsTheReadingRules) {
  const ReadCase& c = GetParam();
  write_file(root() / "state.json", c.text);
  EXPECT_EQ(read_state(store_), c.expected.value_or(State{}));
  auto strict = parse_state(c.text);
  EXPECT_EQ(strict.has_value(), c.expected.has_value());
}

// The object around the ignored member counts as one level: 1 + 126 = 127 is accepted and 1 + 127
// = 128 is refused. An event may lack its version but not its detail, and one bad event discards
// the whole file, including a valid current. The array form lists the members by position:
// current, previous, history.
const ReadCase kReadCases[] = {
    {"EmptyObject", "{}", State{}},
    {"Full", kOneEventText, kOneEvent},
    {"BlanksAfter", std::string(kOneEventText) + " \t\r\n", kOneEvent},
    {"EventWithoutVersion",
     R"j({"current":7,"history":[{"at":1,"outcome":"rejected","detail":"d"}]})j",
     State{7, std::nullopt, {Event{1, std::nullopt, "rejected", "d"}}}},
    {"NullVersionAndNulls",
     R"j({"current":null,"previous":null,"history":[{"at":1,"version":null,"outcome":"o","detail":"d"}]})j",
     State{std::nullopt, std::nullopt, {Event{1, std::nullopt, "o", "d"}}}},
    {"NoHistory", R"j({"current":3})j", State{3, std::nullopt, {}}},
    {"ExtraKeysIgnored",
     R"j({"current":7,"notes":{"a":[1,2]},"history":[{"at":1,"version":7,"outcome":"o","detail":"d","extra":true}]})j",
     State{7, std::nullopt, {Event{1, 7, "o", "d"}}}},
    {"AnyOutcomeText", R"j({"history":[{"at":1,"outcome":"weird","detail":""}]})j",
     State{std::nullopt, std::nullopt, {Event{1, std::nullopt, "weird", ""}}}},
    {"ArrayForm", R"j([7,5,[[100,7,"installed","Room (downloaded)"]]])j", kOneEvent},
    {"Depth127InsideAnIgnoredMember", "{\"deep\":" + nested_arrays(126) + "}", State{}},
    {"Depth128InsideAnIgnoredMember", "{\"deep\":" + nested_arrays(127) + "}", std::nullopt},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", std::nullopt},
    {"TrailingComma", R"j({"current":7,})j", std::nullopt},
    {"TrailingCommaInHistory", R"j({"history":[{"at":1,"outcome":"o","detail":"d"},]})j",
     std::nullopt},
    {"CurrentTwice", R"j({"current":7,"current":8})j", std::nullopt},
    {"DuplicateEventMember", R"j({"history":[{"at":1,"at":2,"outcome":"o","detail":"d"}]})j",
     std::nullopt},
    {"TextAfterTheBrace", "{} x", std::nullopt},
    {"TwoValues", "{}{}", std::nullopt},
    {"NegativeAt", one_event_with("-1"), std::nullopt},
    {"FractionalAt", one_event_with("1.5"), std::nullopt},
    {"AtBeyond64Bits", one_event_with("18446744073709551616"), std::nullopt},
    {"Largest64BitAt", one_event_with("18446744073709551615"),
     State{7, std::nullopt, {Event{UINT64_MAX, 7, "installed", "x"}}}},
    {"NegativeCurrent", R"j({"current":-1})j", std::nullopt},
    {"NumberOutcome", R"j({"history":[{"at":1,"outcome":5,"detail":"d"}]})j", std::nullopt},
    {"MissingDetail", R"j({"history":[{"at":1,"outcome":"o"}]})j", std::nullopt},
    {"OneBadEventSpoilsAll",
     R"j({"current":7,"history":[{"at":1,"outcome":"o","detail":"d"},{"at":"x","outcome":"o","detail":"d"}]})j",
     std::nullopt},
    {"ArrayFormTooShort", "[7,5]", std::nullopt},
    {"NotAnObject", "null", std::nullopt},
    {"NotJson", "state", std::nullopt},
    {"Empty", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadState, ::testing::ValuesIn(kReadCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(StoreTest, AMissingOrUnreadableStateReadsAsEmpty) {
  EXPECT_EQ(read_state(store_), State{});
  // A folder under the file's name exists but cannot be read as a file, so this takes a different
  // path from the missing file above.
  fs::create_directory(root() / "state.json");
  EXPECT_EQ(read_state(store_), State{});
}

// A caller about to write must be able to tell a missing or malformed state, which counts as
// empty, from one that could not be read. Were the I/O error also reported as empty, the next
// write could replace a state that was still good.
TEST_F(StoreTest, AWriterStopsAtAnIoErrorButReadsAParseErrorAsEmpty) {
  EXPECT_EQ(read_state_for_change(store_).value(), State{});  // missing
  write_file(root() / "state.json", "{not json");
  EXPECT_EQ(read_state_for_change(store_).value(), State{});
  fs::remove(root() / "state.json");
  fs::create_symlink("state.json", root() / "state.json");  // a link to itself: ELOOP
  auto failed = read_state_for_change(store_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(platform::os_error_text(failed.error()),
            "Too many levels of symbolic links (os error 40)");
}

// Compares the exact text: two-space indents, null for an absent version, [] for an empty history,
// and escaped quotes and line breaks. The final check parses the text back, so writer and parser
// must change together.
TEST(StateText, IsPrettyInDeclaredOrderWithoutAFinalLineBreak) {
  State state{12,
              std::nullopt,
              {event(1700000000, 12, "installed", "Quiet \"room\" (downloaded)"),
               event(1700000001, std::nullopt, "rejected", "line\nbreak")}};
  EXPECT_EQ(state_text(state),
            "{\n"
            "  \"current\": 12,\n"
            "  \"previous\": null,\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"at\": 1700000000,\n"
            "      \"version\": 12,\n"
            "      \"outcome\": \"installed\",\n"
            "      \"detail\": \"Quiet \\\"room\\\" (downloaded)\"\n"
            "    },\n"
            "    {\n"
            "      \"at\": 1700000001,\n"
            "      \"version\": null,\n"
            "      \"outcome\": \"rejected\",\n"
            "      \"detail\": \"line\\nbreak\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(state_text(State{}),
            "{\n  \"current\": null,\n  \"previous\": null,\n  \"history\": []\n}");
  EXPECT_EQ(parse_state(state_text(state)).value(), state);
}

using RecordEvent = StoreTest;

TEST_F(RecordEvent, WritesTheWholeStateAndStampsTheTime) {
  State state;
  // The clock counts whole seconds and may tick during the call, so the stamp is checked against a
  // range and not one value.
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(record_event(root(), state, std::nullopt, "rejected", "why"));
  auto after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_GE(state.history[0].at, before);
  EXPECT_LE(state.history[0].at, after);
  // record_event changes the caller's State as well as the file, and both must agree afterwards.
  // The temporary file is gone because it was renamed into place.
  EXPECT_EQ(read_file(root() / "state.json"), state_text(state));
  EXPECT_EQ(read_state(store_), state);
  EXPECT_FALSE(fs::exists(root() / "state.json.tmp"));
}

TEST_F(RecordEvent, KeepsTheNewestFortyEvents) {
  struct Case {
    std::size_t before;
    std::size_t after;
  };
  // The cases sit on both sides of the limit. From 39 nothing is dropped; from 40 only e0 goes;
  // from 55 the newest 39 stay beside the new event.
  for (Case c : {Case{0, 1}, Case{39, 40}, Case{40, 40}, Case{55, 40}}) {
    SCOPED_TRACE(c.before);
    State state;
    for (std::size_t i = 0; i < c.before; ++i) {
      state.history.push_back(event(i, i, "installed", "e" + std::to_string(i)));
    }
    ASSERT_TRUE(record_event(root(), state, 99, "switched", "newest"));
    ASSERT_EQ(state.history.size(), c.after);
    EXPECT_EQ(state.history.back().detail, "newest");
    if (c.before >= 40) {
      // The new event takes one of the forty places, so the oldest survivor is number before - 39:
      // e1 for 40 and e16 for 55.
      EXPECT_EQ(state.history.front().detail, "e" + std::to_string(c.before - 39));
    }
    EXPECT_EQ(read_state(store_), state);
  }
}

TEST_F(StoreTest, AHistoryBeyondTheCapIsReadWholeAndCutOnlyByTheNextWrite) {
  State state{3, std::nullopt, {}};
  for (std::uint64_t i = 0; i < 45; ++i) state.history.push_back(event(i, i, "installed", "e"));
  write_file(root() / "state.json", state_text(state));
  State read = read_state(store_);
  EXPECT_EQ(read, state);
  ASSERT_TRUE(record_event(root(), read, 3, "switched", "newest"));
  EXPECT_EQ(read_state(store_).history.size(), 40u);
  // Events 0 to 44 and the new one make 46; cutting to 40 drops the first six, so the oldest left
  // is 6.
  EXPECT_EQ(read_state(store_).history.front().at, 6u);
}

// Guards the balance between the limits: a full history of the largest details must still fit in
// kMaxStateFileBytes. Raising the history, detail or label limit alone can break this, and the
// store would then write a file it cannot read back.
TEST_F(RecordEvent, FortyEventsAtTheLargestDetailAndLabelReadBack) {
  State state = store_testing::largest_state();
  // Drops one event so that the one recorded below can take its place.
  state.history.erase(state.history.begin());
  // The largest "installed" detail: a label of 80 characters that are each written as six bytes.
  const std::string label_detail =
      std::string(kMaxLabelCharacters, '\x1f') + " (" + std::string(kSourceShipped) + ")";
  ASSERT_LE(label_detail.size(), kMaxEventDetailBytes);
  ASSERT_TRUE(record_event(root(), state, UINT64_MAX, "installed", label_detail));
  ASSERT_EQ(state.history.size(), kHistoryLimit);
  EXPECT_LE(fs::file_size(root() / "state.json"), kMaxStateFileBytes);
  EXPECT_EQ(read_state(store_), state);
  EXPECT_EQ(read_state_for_change(store_).value(), state);
}

// An earlier build kept a player's whole save error in a detail. Such events, once the next one
// would carry the file past what the store reads, go oldest first, so that the store never
// writes a file that it then reads as empty.
TEST_F(RecordEvent, LongEventsFromAnEarlierBuildGoOldestFirstOnceTheFileWouldNotReadBack) {
  State state{1, std::nullopt, {}};
  for (std::uint64_t at : {1, 2, 3}) {
    // The letter x needs no escape, so each one added to a detail adds exactly one byte to the
    // file. The resize below relies on that to land 50 bytes under the limit.
    state.history.push_back(event(at, at + 1, "rejected", std::string(340'000, 'x')));
  }
  // 50 bytes below the limit: still read, and the next event does not fit beside them.
  state.history[0].detail.resize(
      state.history[0].detail.size() + kMaxStateFileBytes - 50 - state_text(state).size(), 'x');
  write_file(root() / "state.json", state_text(state));
  State read = read_state_for_change(store_).value();
  ASSERT_EQ(read, state);

  // The new event needs more than the 50 bytes left. Dropping the oldest frees over 300,000, so
  // one removal is enough.
  ASSERT_TRUE(record_event(root(), read, 5, "installed", "Room (downloaded)"));
  EXPECT_LE(fs::file_size(root() / "state.json"), kMaxStateFileBytes);
  const State back = read_state(store_);
  // The caller's State is trimmed along with the file, so both still match.
  EXPECT_EQ(back, read);
  // Only history is given up to make room; current keeps its value.
  EXPECT_EQ(back.current, 1u);
  ASSERT_EQ(back.history.size(), 3u);
  EXPECT_EQ(back.history[0].at, 2u);
  EXPECT_EQ(back.history[2].detail, "Room (downloaded)");
}

TEST_F(RecordEvent, AFailedWriteLeavesStateJsonByteForByte) {
  State state;
  ASSERT_TRUE(record_event(root(), state, 1, "installed", "first"));
  const std::string before = read_file(root() / "state.json");
  // A folder in the temporary file's place makes the first step, opening it for writing, fail
  // before state.json is touched.
  fs::create_directory(root() / "state.json.tmp");
  auto failed = record_event(root(), state, 2, "installed", "second");
  ASSERT_FALSE(failed);
  EXPECT_EQ(platform::os_error_text(failed.error()), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(root() / "state.json"), before);
  // The change stays in the caller's State.
  EXPECT_EQ(state.history.size(), 2u);
}

// Here the second step fails: the temporary file is written in full, then cannot replace a folder
// that has content. The new text stays in state.json.tmp.
TEST_F(RecordEvent, AFailedRenameLeavesStateJsonAndTheNewTextInTheTemporaryFile) {
  fs::create_directories(root() / "state.json" / "inside");  // a non-empty folder: rename fails
  State state;
  ASSERT_FALSE(record_event(root(), state, 1, "installed", "first"));
  EXPECT_TRUE(fs::is_directory(root() / "state.json" / "inside"));
  EXPECT_EQ(read_file(root() / "state.json.tmp"), state_text(state));
}

// The largest 64-bit value paired with 1 would catch a comparison made in signed numbers, where it
// would count as -1.
TEST(NewestVersion, IsTheHigherOfCurrentAndPrevious) {
  struct Case {
    std::optional<std::uint64_t> current, previous;
    std::uint64_t newest;
  };
  const Case cases[] = {
      {7, 9, 9},
      {7, std::nullopt, 7},
      {std::nullopt, 3, 3},
      {9, 7, 9},
      {std::nullopt, std::nullopt, 0},
      {5, 5, 5},
      {UINT64_MAX, 1, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newest_version(State{c.current, c.previous, {}}), c.newest);
  }
}

TEST_F(StoreTest, NewestVersionReadsTheStateOnDisk) {
  // Previous is the higher one here, so a reader that looked at current alone would answer 7.
  write_file(root() / "state.json", R"j({"current":7,"previous":9})j");
  EXPECT_EQ(newest_version(store_), 9u);
}

using StoreLocking = StoreTest;

// The lock belongs to the opened file, not to the process; otherwise the second handle would be
// let in at once.
TEST_F(StoreLocking, TwoHandlesInOneProcessExcludeEachOther) {
  auto first = lock_store(store_);
  ASSERT_TRUE(first);
  std::atomic<bool> granted{false};
  std::thread second([&] { granted = lock_store(store_).has_value(); });
  // Gives the thread time to reach the lock. A slow start cannot fail the test, since `granted` is
  // then still false; it only makes the check weaker.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(granted);
  // Closing the file releases the lock. This has to come before join, or the thread would wait for
  // a lock that this one still holds.
  first->file.close();
  second.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(fs::file_size(root() / ".lock"), 0u);
}

TEST_F(StoreLocking, ASecondProcessWaitsUntilTheFirstClosesOrIsKilled) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "closed");
    // One pipe carries the child's report up, the other carries the parent's signal to finish
    // down.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    // The fork comes before the waiter thread starts, and the child takes the lock itself, so the
    // lock is held by the child alone.
    pid_t child = fork();
    if (child == 0) {
      auto lock = lock_store(store_);
      char said = lock ? 'L' : 'E';
      (void)!write(up[1], &said, 1);
      char go;
      (void)!read(down[0], &go, 1);
      // Leaves without running the test framework's or the parent's cleanup; the system closes the
      // lock file on exit.
      _exit(0);
    }
    char said = 0;
    // Waits for the child's report, so the waiter below cannot reach the lock first.
    ASSERT_EQ(read(up[0], &said, 1), 1);
    ASSERT_EQ(said, 'L');

    std::atomic<bool> granted{false};
    std::thread waiter([&] { granted = lock_store(store_).has_value(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted);
    if (killed) {
      // A killed process runs no cleanup, so this release can come only from the system closing
      // its files.
      kill(child, SIGKILL);
    } else {
      char go = 'x';
      (void)!write(down[1], &go, 1);
    }
    waiter.join();
    EXPECT_TRUE(granted);
    // Reaps the child, which would otherwise remain as a zombie.
    waitpid(child, nullptr, 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  }
}

// A spawned program inherits each descriptor not marked close-on-exec. An inherited copy would
// keep the lock after the parent closed its own, for as long as the program ran.
TEST_F(StoreLocking, AChildStartedWhileTheLockIsHeldDoesNotHoldIt) {
  auto lock = lock_store(store_);
  ASSERT_TRUE(lock);
  pid_t child = -1;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  lock->file.close();
  auto probe = platform::open_lock_file(root() / ".lock");
  ASSERT_TRUE(probe);
  // posix_spawn lets the parent run on before the child's exec has closed its close-on-exec
  // descriptors, so the lock may stay held for a moment; what must not happen is that it stays.
  bool locked = false;
  // 200 attempts 5 ms apart wait about one second, far less than the 30 seconds the child sleeps,
  // so the lock cannot come free merely because the child ended.
  for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
    locked = probe->try_lock().value();
    if (!locked) usleep(5000);
  }
  EXPECT_TRUE(locked);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace quorin::games
