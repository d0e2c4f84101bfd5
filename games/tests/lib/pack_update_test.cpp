/*
 * Runs update_pack against a test library and checks the outcome it returns, what the store keeps
 * afterwards and which locks it leaves taken. One table pins the exact JSON text of outcomes. A
 * second arranges one situation at a time on top of an installed version 1 and sends it through a
 * single test body. The tests after it cover runs of several updates, long error texts, and rooms
 * or updates that overlap in threads and in another process. Most expectations are compared as
 * JSON from the same writer, so a change to the written form shows up across the file.
 */
#include "quorin/games/pack_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "quorin/games/games_status.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/saves.h"
#include "quorin/platform/lock_file.h"
#include "test_library.h"
#include "testing/harness.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestLibrary;
using testing::TestLibraryOptions;

// A failed write is reported without ending the test, and the empty string returned then matches
// no expected text, so the comparison fails as well.
std::string outcome_text(const PackUpdateOutcome& outcome) {
  auto written = write_pack_update_outcome(outcome);
  EXPECT_TRUE(written);
  return written ? written->dump() : std::string();
}

// Gives null after a failed write, which equals none of the expected objects.
json outcome_json(const PackUpdateOutcome& outcome) {
  auto written = write_pack_update_outcome(outcome);
  EXPECT_TRUE(written);
  return written ? *written : json();
}

// --- the outcome as JSON ----------------------------------------------------------------------

struct TextCase {
  // Becomes the suffix of the generated test name, so it must be unique in its table and use only
  // letters, digits and underscores.
  const char* name;
  PackUpdateOutcome outcome;
  const char* text;
};

// The JSON library keeps object members sorted by key and dumps them without spaces, so these
// literals must match in order as well as in content: `label` before `outcome` before `previous`.
// Raw literals side by side join into one text. A missing number is written as null, not left out.
const TextCase kTextCases[] = {
    {"installed", PackInstalled{3, "Room 3", 2},
     R"({"label":"Room 3","outcome":"installed","previous":2,"version":3})"},
    {"installed_first", PackInstalled{1, "Room", std::nullopt},
     R"({"label":"Room","outcome":"installed","previous":null,"version":1})"},
    {"nothing_newer", PackNothingNewer{4}, R"({"current":4,"outcome":"nothing-newer"})"},
    {"nothing_newer_empty", PackNothingNewer{std::nullopt},
     R"({"current":null,"outcome":"nothing-newer"})"},
    {"rejected",
     PackRejected{7, Rejection{RejectionKind::failed_to_start, "it exited with exit code: 3"},
                  "The pack did not start: it exited with exit code: 3.", 6},
     R"({"current":6,"message":"The pack did not start: it exited with exit code: 3.",)"
     R"("outcome":"rejected","reason":{"detail":"it exited with exit code: 3",)"
     R"("kind":"failed-to-start"},"version":7})"},
    {"rejected_unknown",
     PackRejected{std::nullopt,
                  Rejection{RejectionKind::unavailable, "No pack is published for this game."},
                  "No pack is published for this game.", std::nullopt},
     R"({"current":null,"message":"No pack is published for this game.","outcome":"rejected",)"
     R"("reason":{"detail":"No pack is published for this game.","kind":"unavailable"},)"
     R"("version":null})"},
};

// GoogleTest finds this through the argument's namespace and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const TextCase& text_case, std::ostream* out) {
  *out << text_case.name;
}

class OutcomeTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(OutcomeTextTest, WritesTheMembersInByteOrderWithNullForMissingNumbers) {
  EXPECT_EQ(outcome_text(GetParam().outcome), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Forms, OutcomeTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// --- one row per step of the update -----------------------------------------------------------

bool store_lock_free(const PackStore& store) {
  // Opens the lock file anew and tries the lock without waiting. A file that cannot be opened, an
  // attempt that fails and a lock held elsewhere all count as not free.
  auto file = platform::open_lock_file(store.root / ".lock");
  if (!file) return false;
  auto taken = file->try_lock();
  return taken && *taken;
}

// Keeps whatever a case's arrangement must hold while the update runs (a lock, say).
using Held = std::shared_ptr<void>;

// One situation for update_pack and what must come of it. With `server` false the library has no
// pack source, and with `signed_in` false it has no session.
struct StepCase {
  const char* name;
  bool server = true;
  bool signed_in = true;
  // Arranges the step's failure; the store holds version 1 (current) when it runs.
  std::function<Held(const TestLibrary&)> arrange;
  // Compared as a whole, so an extra or missing member fails the case too.
  json outcome;   // the whole written outcome
  bool recorded;  // a "rejected" event with the outcome's version and message
};

// An empty Held, for arrangements that change files only; resetting it later does nothing.
Held nothing() {
  return nullptr;
}

// `current` is fixed at 1, so this serves only tests in which version 1 is installed and stays
// current. Without a version the member is null, as the writer has it.
json rejected(std::optional<std::uint64_t> version, std::string_view kind, std::string detail,
              std::string message) {
  return {{"current", 1},
          {"message", std::move(message)},
          {"outcome", "rejected"},
          {"reason", {{"detail", std::move(detail)}, {"kind", kind}}},
          {"version", version ? json(*version) : json()}};
}

// For this kind the detail and the message are the same sentence; the other kinds put a lead such
// as "The pack did not start: " before the detail.
json unavailable(std::optional<std::uint64_t> version, const std::string& sentence) {
  return rejected(version, "unavailable", sentence, sentence);
}

// Two patterns hold through the rows. The refusals up to manifest_fit_long_game have a null
// version, and those from download on name version 2. Refusals of kind `unavailable` say nothing
// against the pack and are not recorded; the other kinds are.
const StepCase kStepCases[] = {
    {"no_pack_source", false, false, [](const TestLibrary&) { return nothing(); },
     unavailable(std::nullopt, "Pack downloads are not configured in this build yet."), false},
    {"room_open", true, true,
     [](const TestLibrary& library) -> Held {
       // With a newer pack on offer, an update that overlooked the room lock would install version
       // 2 and fail the comparison.
       library.publish(2);
       auto lock = lock_room(library.games().saves());
       EXPECT_TRUE(lock);
       // The shared_ptr<void> remembers how to destroy a RoomLock, so resetting the Held in the
       // test body releases the lock.
       return std::make_shared<RoomLock>(std::move(lock).value());
     },
     unavailable(std::nullopt, "Leave the room before checking for a new pack."), false},
    {"store_lock", true, true,
     [](const TestLibrary& library) {
       library.publish(2);
       // A folder in place of the lock file makes opening it fail with error 21. The old file has
       // to go first, because create_directory cannot replace a file.
       const fs::path lock = library.games().store().root / ".lock";
       fs::remove(lock);
       fs::create_directory(lock);
       return nothing();
     },
     unavailable(std::nullopt, "The pack store is busy (Is a directory (os error 21))."), false},
    {"nothing_published", true, true, [](const TestLibrary&) { return nothing(); },
     unavailable(std::nullopt, "No pack is published for this game."), false},
    {"not_signed_in", true, false,
     [](const TestLibrary& library) {
       library.publish(2);
       return nothing();
     },
     unavailable(std::nullopt, "Sign in to Quorin on this computer to download new packs."), false},
    {"signature", true, true,
     [](const TestLibrary& library) {
       testing::SignedPackOptions options;
       options.key = "pack-test-2";  // not trusted by this build
       // The expected version is null although 2 was published: a number from an envelope that
       // does not verify is not passed on.
       library.publish(2, json::object(), options);
       return nothing();
     },
     rejected(std::nullopt, "signature", "signed with a key this app does not trust",
              "The signature did not verify: signed with a key this app does not trust."),
     true},
    {"manifest_fit", true, true,
     [](const TestLibrary& library) {
       testing::SignedPackOptions options;
       // The edit is made before signing; otherwise this case would end as a signature refusal and
       // not reach the check of the game.
       options.edit_manifest = [](Manifest& manifest) { manifest.game = "other"; };
       library.publish(2, json::object(), options);
       return nothing();
     },
     rejected(std::nullopt, "incompatible", "it is for the game other",
              "This pack does not fit this player: it is for the game other."),
     true},
    {"manifest_fit_long_game", true, true,
     [](const TestLibrary& library) {
       testing::SignedPackOptions options;
       // Far longer than an excerpt may be. The ellipsis takes three bytes in UTF-8, so
       // kMaxExcerptBytes - 3 letters and the ellipsis fill the limit exactly; the full stop of
       // the message comes on top.
       options.edit_manifest = [](Manifest& manifest) { manifest.game = std::string(40'000, 'g'); };
       library.publish(2, json::object(), options);
       return nothing();
     },
     rejected(std::nullopt, "incompatible",
              "it is for the game " + std::string(kMaxExcerptBytes - 3, 'g') + "\u2026",
              "This pack does not fit this player: it is for the game " +
                  std::string(kMaxExcerptBytes - 3, 'g') + "\u2026."),
     true},
    {"same_version",
     true,
     true,
     [](const TestLibrary& library) {
       library.publish(1);
       return nothing();
     },
     {{"current", 1}, {"outcome", "nothing-newer"}},
     false},
    {"download", true, true,
     [](const TestLibrary& library) {
       // Only the pack file goes and its envelope stays published. The sentence is therefore that
       // of nothing_published, but the version is already known to be 2.
       fs::remove(library.publish(2).pack_path);
       return nothing();
     },
     unavailable(2, "No pack is published for this game."), false},
    {"install", true, true,
     [](const TestLibrary& library) {
       const testing::SignedPack pack = library.publish(2);
       std::string bytes = pack.pack_bytes;
       // Flipping one bit keeps the length, so the size gives nothing away and the digest has to
       // catch the change.
       bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
       testing::write_file(pack.pack_path, bytes);
       return nothing();
     },
     rejected(2, "corrupt", "contents do not match the signed digest",
              "The download is damaged: contents do not match the signed digest."),
     true},
    {"start_check", true, true,
     [](const TestLibrary& library) {
       library.publish(2, {{"exit", 3}});
       return nothing();
     },
     rejected(2, "failed-to-start", "it exited with exit code: 3",
              "The pack did not start: it exited with exit code: 3."),
     true},
    {"commit", true, true,
     [](const TestLibrary& library) {
       library.publish(2);
       // A folder where the temporary state file belongs makes the commit fail after the pack has
       // passed its start check. The fault lies in the store and not in the pack, so no event is
       // expected.
       fs::create_directory(library.games().store().root / "state.json.tmp");
       return nothing();
     },
     unavailable(2, "Could not install the pack (Is a directory (os error 21))."), false},
    {"installed",
     true,
     true,
     [](const TestLibrary& library) {
       library.publish(2);
       return nothing();
     },
     {{"label", "Room"}, {"outcome", "installed"}, {"previous", 1}, {"version", 2}},
     false},
};

void PrintTo(const StepCase& step, std::ostream* out) {
  *out << step.name;
}

class UpdateStepTest : public ::testing::TestWithParam<StepCase> {};

// The checks run in a fixed order: outcome, history, current version, staging folder, and the
// locks last, once the arrangement has let go of its own.
TEST_P(UpdateStepTest, GivesItsOutcomeRecordsWhatItShouldAndReleasesBothLocks) {
  const StepCase& step = GetParam();
  TestLibraryOptions options;
  options.server = step.server;
  if (!step.signed_in) options.signed_in = std::nullopt;
  TestLibrary library(options);
  library.install(1);
  // Compared as a difference, since installing version 1 has already left an event.
  const std::size_t events_before = read_state(library.games().store()).history.size();
  // Must live through the update. Being declared after the library, it is also released before the
  // library if an assertion ends the test early.
  Held held = step.arrange(library);

  EXPECT_EQ(outcome_json(update_pack(library.games())), step.outcome);

  const State state = read_state(library.games().store());
  if (step.recorded) {
    ASSERT_EQ(state.history.size(), events_before + 1);
    const Event& event = state.history.back();
    EXPECT_EQ(event.outcome, "rejected");
    // Reading a member of a const json requires that it exists. The recorded rows are all built by
    // rejected(), which sets both `message` and `version`.
    EXPECT_EQ(event.detail, step.outcome["message"]);
    EXPECT_EQ(event.version, step.outcome["version"].is_null()
                                 ? std::nullopt
                                 : std::optional(step.outcome["version"].get<std::uint64_t>()));
  } else if (step.outcome["outcome"] != "installed") {
    // Covers nothing-newer and the `unavailable` refusals. The installed row is left out because
    // an install adds an event of its own.
    EXPECT_EQ(state.history.size(), events_before);
  }
  if (step.outcome["outcome"] != "installed") {
    EXPECT_EQ(state.current, 1u);
  }
  // Nothing staged survives a refusal.
  EXPECT_TRUE(fs::is_empty(library.games().store().root / "incoming"));

  // Without this the room_open case would find the room still locked by its own arrangement.
  held.reset();
  EXPECT_TRUE(lock_room(library.games().saves()));
  // In the store_lock case `.lock` is a folder, so there is no lock to try.
  if (fs::is_regular_file(library.games().store().root / ".lock")) {
    EXPECT_TRUE(store_lock_free(library.games().store()));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, UpdateStepTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// --- around the steps -------------------------------------------------------------------------

// Opens the room for account-1 and lets the stand-in player run it through to a clean exit.
void expect_plays(const TestLibrary& library, std::uint64_t version) {
  // A failed ASSERT in here ends only this helper; the calling test goes on.
  RoomOptions room;
  room.account = "account-1";
  room.autoplay = 1.0F;
  auto opened = library.games().play_room(room);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->version, version);
  // 99 stands for a wait that failed, so that it cannot pass for a clean exit.
  EXPECT_EQ(opened->player.wait().value_or(99), 0u);
}

TEST(PackUpdateTest, InstallingMakesTheNewVersionCurrentAndKeepsOnlyTheOneItReplaced) {
  TestLibrary library;
  library.install(1);
  library.install(2);
  library.publish(3, json::object(), [] {
    testing::SignedPackOptions options;
    options.label = "Room three";
    return options;
  }());

  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackInstalled{3, "Room three", 2}));
  const State state = read_state(library.games().store());
  EXPECT_EQ(state.current, 3u);
  EXPECT_EQ(state.previous, 2u);
  // The time cannot be predicted, so it is copied from the event itself and only the other members
  // are really compared.
  EXPECT_EQ(state.history.back(),
            (Event{state.history.back().at, 3, "installed", "Room three (downloaded)"}));
  EXPECT_FALSE(fs::exists(library.games().store().root / "versions" / "1"));
  EXPECT_TRUE(fs::exists(library.stored_pack(3)));
}

TEST(PackUpdateTest, AFirstInstallIntoAnEmptyStoreHasNoPrevious) {
  TestLibrary library;
  library.publish(1);
  EXPECT_EQ(outcome_text(update_pack(library.games())),
            R"({"label":"Room","outcome":"installed","previous":null,"version":1})");
}

TEST(PackUpdateTest, TheVersionLeftByReturningToThePreviousIsNotInstalledAgain) {
  TestLibrary library;
  library.install(3);
  library.install(4);
  ASSERT_TRUE(library.games().use_previous_version());  // current 3, previous 4
  library.publish(4);
  // Drops earlier requests, so that the loop below sees only those of the update.
  library.server()->clear_requests();

  // Version 4 is above the current 3, so a comparison with the current version alone would install
  // it again. The store still holds it as the previous one.
  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackNothingNewer{3}));
  for (const json& request : library.server()->requests()) {
    EXPECT_FALSE(request["path"].get<std::string>().ends_with("room.pck")) << request;
  }
}

TEST(PackUpdateTest, AfterARefusalALaterUpdateAndAPlaySucceed) {
  TestLibrary library;
  library.install(1);
  library.publish(2, {{"exit", 3}});
  ASSERT_TRUE(std::holds_alternative<PackRejected>(update_pack(library.games())));

  library.publish(3);
  // The previous version is 1 and not 2: a refused version never takes a place in the store.
  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackInstalled{3, "Room", 1}));
  expect_plays(library, 3);
}

// The content server may answer with the array form up to the limit; the store keeps the longer
// object form and reads it back for every status and every play.
TEST(PackUpdateTest, AnArrayFormEnvelopeAtTheLimitInstallsAndStaysPlayable) {
  TestLibrary library;
  library.install(1);
  testing::SignedPackOptions options;
  options.array_envelope_bytes = kMaxEnvelopeBytes;
  library.publish(2, json::object(), options);

  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackInstalled{2, "Room", 1}));
  const json status = games_status_json(library.games(), std::nullopt);
  EXPECT_EQ(status["current"], (json{{"label", "Room"}, {"ok", true}, {"version", 2}}));
  expect_plays(library, 2);
}

// The player's save error is its own text, up to the 1 MiB of its status file; the history keeps
// only a part of it, so that refusals never make a state.json that the store cannot read back
// (it would then look empty: no current version, and every later write refused).
TEST(PackUpdateTest, RefusalsWithLongSaveErrorsKeepTheStoreReadableAndALaterUpdateInstalls) {
  TestLibrary library;
  library.install(1);
  // One such text fits in the status file's 1,048,576 bytes, but three kept whole would add
  // 1,350,000 bytes to the history.
  const std::string save_error(450'000, 'e');
  testing::SignedPackOptions large;
  // Leaves room for the behaviour with its save error: 450,000 + 4096 = 454,096 bytes.
  large.pack.size = save_error.size() + 4096;
  // The cut applies to the save error alone. The words and brackets around it come on top, so the
  // whole detail is longer than kMaxExcerptBytes.
  const std::string detail =
      "it could not write its save (" + std::string(kMaxExcerptBytes - 3, 'e') + "\u2026)";
  const std::string message = "The pack did not start: " + detail + ".";
  for (std::uint64_t version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    library.publish(version, {{"saved", false}, {"saveError", save_error}}, large);
    EXPECT_EQ(outcome_json(update_pack(library.games())),
              rejected(version, "failed-to-start", detail, message));
  }

  const json status = games_status_json(library.games(), std::nullopt);
  EXPECT_EQ(status["current"], (json{{"label", "Room"}, {"ok", true}, {"version", 1}}));
  const json& history = status["history"];
  ASSERT_EQ(history.size(), 4u) << status.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(history[i]["outcome"], "rejected");
    // The status lists the newest event first, so the versions run 4, 3, 2, while State::history
    // has its newest event at the back.
    EXPECT_EQ(history[i]["version"], 4 - i);
    EXPECT_EQ(history[i]["detail"], message);
  }
  EXPECT_EQ(history[3]["outcome"], "installed");
  EXPECT_EQ(history[3]["detail"], "Room (shipped with the app)");

  library.publish(5);
  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackInstalled{5, "Room", 1}));
  // One install, three refusals and this install make five events; a history that had been lost on
  // the way would be shorter.
  EXPECT_EQ(read_state(library.games().store()).history.size(), 5u);
}

// The room lock is only tried, and before the store lock; the store lock is waited for.
TEST(PackUpdateTest, WaitsForTheStoreLockButNeverForTheRoomLock) {
  TestLibrary library;
  library.install(1);
  library.publish(2);
  // Declared before the lock, so that a failed assertion releases the lock before it waits for
  // the updates.
  std::future<PackUpdateOutcome> refused;
  std::future<PackUpdateOutcome> waiting;
  auto taken = lock_store(library.games().store());
  ASSERT_TRUE(taken);
  // Kept in an optional so that the test can release the lock midway with reset().
  std::optional<StoreLock> store_lock(std::move(taken).value());

  {
    auto room_lock = lock_room(library.games().saves());
    ASSERT_TRUE(room_lock);
    refused = std::async(std::launch::async, [&] { return update_pack(library.games()); });
    // The store lock is held all this time, so an answer within the limit shows that the room lock
    // is tried first and that a taken one is not waited for.
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome_json(refused.get()),
              unavailable(std::nullopt, "Leave the room before checking for a new pack."));
  }

  library.server()->clear_requests();
  waiting = std::async(std::launch::async, [&] { return update_pack(library.games()); });
  // The timeout shows the update waiting, and the empty request list below shows that it asks the
  // server for nothing until it has the store lock.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(library.server()->requests().empty());
  store_lock.reset();
  EXPECT_EQ(waiting.get(), PackUpdateOutcome(PackInstalled{2, "Room", 1}));
}

// Holds the room lock of the data folder `argument` until it is killed.
const bool hold_room_registered =
    testing::register_harness_action("update-hold-room", [](const std::string& data) {
      auto lock = lock_room(new_saves(data, "room"));
      if (!lock) return 1;
      // Written only once the lock is held, so whoever sees this file can rely on the room being
      // locked.
      testing::write_file(fs::path(data) / "holding", "");
      for (;;) std::this_thread::sleep_for(1h);
    });

TEST(PackUpdateTest, ARoomOpenInAnotherProcessRefusesTheUpdate) {
  TestLibrary library;
  library.install(1);
  library.publish(2);
  auto holder = testing::start_harness("update-hold-room", library.data().string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(testing::wait_for_path(library.data() / "holding", 10s));

  EXPECT_EQ(outcome_json(update_pack(library.games())),
            unavailable(std::nullopt, "Leave the room before checking for a new pack."));

  // The lock ends with its process. The update merely tries the room lock, so the test waits until
  // the holder is gone before updating again.
  ASSERT_TRUE(holder->terminate());
  ASSERT_TRUE(holder->wait());
  EXPECT_EQ(update_pack(library.games()), PackUpdateOutcome(PackInstalled{2, "Room", 1}));
}

TEST(PackUpdateTest, WhileAnUpdateRunsNoRoomOpensAndTheStatusStillAnswers) {
  TestLibrary library;
  library.install(1);
  // Its start check plays until the test has looked.
  const fs::path looked = library.data() / "looked";
  library.publish(2, {{"playUntil", looked.string()}});
  auto running = std::async(std::launch::async, [&] { return update_pack(library.games()); });
  // The status file shows that the start check has begun, which means the update has its locks and
  // has not committed yet.
  const bool started = testing::wait_for_path(library.data() / "check" / "status.json", 10s);
  // The destructor of `running` waits for the update, and the update waits for this file. Without
  // the write, the failed assertion below would hang the test instead of ending it.
  if (!started) testing::write_file(looked, "");
  ASSERT_TRUE(started);

  RoomOptions room;
  room.account = "account-1";
  auto opened = library.games().play_room(room);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The room is already open.");
  // No previous version exists here, yet the answer is about the room, so the lock is tried before
  // the versions are looked at.
  EXPECT_EQ(library.games().use_previous_version().error(), "The room is already open.");
  EXPECT_EQ(outcome_json(update_pack(library.games())),
            unavailable(std::nullopt, "Leave the room before checking for a new pack."));
  const json status = games_status_json(library.games(), std::nullopt);
  // Version 2 is still in its start check, so the status goes on naming version 1.
  EXPECT_EQ(status["current"], (json{{"label", "Room"}, {"ok", true}, {"version", 1}}));

  // Ends the start check, after which the update commits and gives up the room lock.
  testing::write_file(looked, "");
  EXPECT_EQ(running.get(), PackUpdateOutcome(PackInstalled{2, "Room", 1}));
  EXPECT_TRUE(lock_room(library.games().saves()));
}

}  // namespace
}  // namespace quorin::games
