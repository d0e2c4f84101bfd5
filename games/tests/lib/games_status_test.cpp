/*
 * Checks the JSON that games_status_json builds from a library on disk: the two version entries,
 * the history, the seed note, the save, the account and the endpoint flags. A table of cases opens
 * a TestLibrary, lets the case change the disk, asks for the status and compares the members that
 * the case names. Tests beside the table pin the exact keys and text, the cut of the history, the
 * rereading of pack files at each call and the adoption of an unowned save. The last part installs
 * two versions, breaks them in turn, and finally deletes their folders from another thread while
 * the status is being built.
 */
#include "quorin/games/games_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/saves.h"
#include "test_library.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestLibrary;
using testing::TestLibraryOptions;
using testing::write_file;

constexpr const char* kNoShippedPack =
    "The pack shipped with the app was not installed. The download is damaged: the manifest is "
    "missing.";

// The default label is the one that library.install gives its packs. The order of the members here
// does not matter, since nlohmann::json keeps object keys sorted.
json verified(std::uint64_t version, const std::string& label = "Room") {
  return {{"label", label}, {"ok", true}, {"version", version}};
}

// A refused entry has no label, so comparing for equality also shows that none is reported for a
// pack that failed its check.
json refused(std::uint64_t version, const std::string& problem) {
  return {{"ok", false}, {"problem", problem}, {"version", version}};
}

// A save that belongs to no account lies directly under the game's folder, without the "accounts"
// part of the path that account_save adds.
fs::path unowned_save(const TestLibrary& library) {
  return library.games().saves().saves / "room" / "save.json";
}

fs::path account_save(const TestLibrary& library, const std::string& account) {
  return library.games().saves().saves / "accounts" / account / "room" / "save.json";
}

// The options are used to build the library and `arrange` runs on it afterwards, so `arrange` can
// rely on the store and the save paths. Without an account the status is asked with std::nullopt.
struct StatusCase {
  const char* name;
  TestLibraryOptions options;
  std::function<void(const TestLibrary&)> arrange;
  std::optional<std::string> account;
  json expected;  // the members to compare; the others are not looked at
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const StatusCase& status_case, std::ostream* out) {
  *out << status_case.name;
}

// An empty object is enough to have a pack shipped: the shipped_pack case expects version 1 from
// it, while default options leave the seed at kNoShippedPack.
TestLibraryOptions shipped() {
  TestLibraryOptions options;
  options.shipped_behaviour = json::object();
  return options;
}

TestLibraryOptions without_server() {
  TestLibraryOptions options;
  options.server = false;
  return options;
}

// Stands in the table where a case needs no preparation. An empty std::function there would throw
// std::bad_function_call when the test calls it.
void nothing(const TestLibrary&) {}

// Version 2 current (its pack file deleted), version 1 previous.
void delete_current_pack(const TestLibrary& library) {
  // The order decides the roles: the version installed last becomes current and the one before it
  // previous.
  library.install(1);
  library.install(2);
  fs::remove(library.stored_pack(2));
}

// The text is captured by value because the lambda runs long after this function has returned,
// when the table's cases are executed.
std::function<void(const TestLibrary&)> unowned_save_holding(std::string text) {
  return [text](const TestLibrary& library) { write_file(unowned_save(library), text); };
}

// Writes for "account-1", so a case that uses this must also ask for that account to see the save.
std::function<void(const TestLibrary&)> save_of_account_one(std::string text) {
  return
      [text](const TestLibrary& library) { write_file(account_save(library, "account-1"), text); };
}

// In nlohmann::json a brace list becomes an object when each element is a pair that starts with a
// string, and an array otherwise. So {{"save", 42}} is an object, while {1, "two"} is an array.
const StatusCase kStatusCases[] = {
    {"empty_store",
     {},
     nothing,
     std::nullopt,
     {{"current", nullptr},
      {"previous", nullptr},
      {"history", json::array()},
      {"seed", kNoShippedPack},
      {"game", "room"},
      {"engine", "4.7"},
      {"fixture", true},
      {"downloads", true},
      {"save", nullptr},
      {"account",
       {{"account", "player@example.test"},
        {"id", "account-1"},
        {"mode", "fixture"},
        {"note", "Fixture sign-in from the local test server, not Quorin."},
        {"signed_in", true}}}}},
    {"shipped_pack",
     shipped(),
     nothing,
     std::nullopt,
     {{"current", verified(1)},
      {"previous", nullptr},
      {"seed", "Installed pack 1 shipped with the app."}}},
    {"deleted_pack_file",
     {},
     delete_current_pack,
     std::nullopt,
     {{"current", refused(2, "The download is damaged: the pack file is missing.")},
      {"previous", verified(1)}}},
    {"service_endpoints",
     without_server(),
     nothing,
     std::nullopt,
     {{"fixture", false},
      {"downloads", false},
      {"account",
       {{"account", nullptr},
        {"id", nullptr},
        {"mode", "client-login"},
        {"note", "Sign in to download new packs."},
        {"signed_in", false}}}}},
    {"account_save",
     {},
     save_of_account_one(R"({"position": [1, 2, 3]})"),
     "account-1",
     {{"save", {{"position", {1, 2, 3}}}}}},
    {"save_holding_a_number", {}, save_of_account_one("42"), "account-1", {{"save", 42}}},
    {"save_holding_an_array",
     {},
     save_of_account_one("[1, \"two\"]"),
     "account-1",
     {{"save", {1, "two"}}}},
    {"save_not_json",
     {},
     save_of_account_one("{\"position\": [garbage"),
     "account-1",
     {{"save", nullptr}, {"current", nullptr}, {"history", json::array()}}},
    {"state_not_json",
     {},
     [](const TestLibrary& library) {
       library.install(1);
       library.install(2);
       // The text stops in the middle of the object, so it does not parse. Both versions are
       // installed, yet the status shows neither of them and no history; the save has its own file
       // and is still shown.
       write_file(library.games().store().root / "state.json", R"({"current": 2, "previous")");
       write_file(account_save(library, "account-1"), R"({"position": [1, 2, 3]})");
     },
     "account-1",
     {{"current", nullptr},
      {"previous", nullptr},
      {"history", json::array()},
      {"save", {{"position", {1, 2, 3}}}},
      {"game", "room"}}},
    {"no_save_yet", {}, nothing, "account-1", {{"save", nullptr}}},
    {"adopted_through_the_status",
     {},
     unowned_save_holding(R"({"position": [4, 5, 6]})"),
     "alice",
     {{"save", {{"position", {4, 5, 6}}}}}},
    {"no_account_adopts_nothing",
     {},
     unowned_save_holding(R"({"position": [4, 5, 6]})"),
     std::nullopt,
     {{"save", nullptr}}},
    {"account_id_too_long",
     {},
     unowned_save_holding(R"({"position": [4, 5, 6]})"),
     std::string(65, 'a'),
     {{"save", nullptr}}},
    {"account_id_starting_with_a_hyphen",
     {},
     unowned_save_holding(R"({"position": [4, 5, 6]})"),
     "-alice",
     {{"save", nullptr}}},
};

class GamesStatusTableTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GamesStatusTableTest, ShowsWhatIsOnDisk) {
  const StatusCase& status_case = GetParam();
  TestLibrary library(status_case.options);
  status_case.arrange(library);
  // The status takes a view, so the optional string is converted by hand; the view points into the
  // test parameter, which outlives the call.
  const json status = games_status_json(
      library.games(),
      status_case.account ? std::optional<std::string_view>(*status_case.account) : std::nullopt);
  // Each key named by a case must be present in the status, even where null is expected:
  // operator[] on a const json has no defined result for an absent key.
  for (const auto& [key, value] : status_case.expected.items()) {
    EXPECT_EQ(status[key], value) << key;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which binds the `name` of every case.
INSTANTIATE_TEST_SUITE_P(Cases, GamesStatusTableTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// --- beside the table -------------------------------------------------------------------------

TEST(GamesStatusTest, ListsExactlyItsMembersInByteOrder) {
  TestLibraryOptions options;
  // The keys are given with 2 before 1, so that the check of trustedKeys below can tell the
  // configured order from a sorted one.
  options.keys = testing::test_public_key_base64("pack-test-2") + "," +
                 testing::test_public_key_base64("pack-test-1");
  TestLibrary library(options);
  library.install(1);
  library.install(2);
  // Leaves one good and one refused entry, so the exact text of both forms can be compared below.
  fs::remove(library.stored_pack(1));

  const json status = games_status_json(library.games(), std::nullopt);
  std::vector<std::string> keys;
  // The default object type of nlohmann::json is a std::map, so the iteration gives the keys in
  // byte order, as dump() does.
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "current", "downloads", "engine", "fixture",
                                            "game", "history", "previous", "save", "seed",
                                            "trustedKeys"}));
  EXPECT_EQ(status["trustedKeys"],
            (json{testing::test_key_id("pack-test-2"), testing::test_key_id("pack-test-1")}));
  EXPECT_EQ(status["current"].dump(), R"({"label":"Room","ok":true,"version":2})");
  EXPECT_EQ(status["previous"].dump(),
            R"({"ok":false,"problem":"The download is damaged: the pack file is missing.",)"
            R"("version":1})");
  // The newest event comes first, here the installation of version 2. Its time differs from run to
  // run, so only the text before and after the time is compared.
  const std::string event = status["history"][0].dump();
  EXPECT_TRUE(event.starts_with(R"({"at":)")) << event;
  EXPECT_TRUE(event.ends_with(R"x(,"detail":"Room (shipped with the app)","outcome":"installed",)x"
                              R"x("version":2})x"))
      << event;
  EXPECT_TRUE(status.dump().starts_with(R"({"account":{"account":)"));
}

TEST(GamesStatusTest, ShowsTheTwelveNewestEventsNewestFirst) {
  TestLibrary library;
  State state;
  // The state file holds the oldest event first. Every fifth event has no version: event 10 stores
  // none and event 11 stores 11, so the run of newest events covers both forms.
  for (std::uint64_t at = 1; at <= kHistoryLimit; ++at) {
    state.history.push_back(Event{at, at % 5 == 0 ? std::nullopt : std::optional(at), "rejected",
                                  "event " + std::to_string(at)});
  }
  write_file(library.games().store().root / "state.json", state_text(state));

  const json history = games_status_json(library.games(), std::nullopt)["history"];
  // An ASSERT, since the loop below takes its length from the history and would pass without a
  // single comparison if it were empty.
  ASSERT_EQ(history.size(), kStatusHistoryEntries);
  for (std::size_t i = 0; i < history.size(); ++i) {
    // Entry 0 is the event numbered kHistoryLimit, entry 1 the one before it, and so on back.
    const std::uint64_t at = kHistoryLimit - i;
    EXPECT_EQ(history[i], (json{{"at", at},
                                {"detail", "event " + std::to_string(at)},
                                {"outcome", "rejected"},
                                {"version", at % 5 == 0 ? json() : json(at)}}));
  }
}

// The size and the modification time stay, so only reading the whole file again can tell.
TEST(GamesStatusTest, EveryCallVerifiesThePackFilesAgain) {
  TestLibrary library;
  library.install(1);
  // This call comes before the damage, so a result remembered from it would show up as a wrong
  // "verified" at the end.
  ASSERT_EQ(games_status_json(library.games(), std::nullopt)["current"], verified(1));

  const fs::path pack = library.stored_pack(1);
  const auto modified = fs::last_write_time(pack);
  std::string bytes = testing::read_file(pack);
  // Flipping one bit in the middle changes the contents and keeps the length.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  write_file(pack, bytes);
  // Writing the file gave it a new modification time, so the old one is put back after the write.
  fs::last_write_time(pack, modified);

  EXPECT_EQ(games_status_json(library.games(), std::nullopt)["current"],
            refused(1, "The download is damaged: contents do not match the signed digest."));
}

TEST(GamesStatusTest, AskingForAnAccountAdoptsTheUnownedSaveOnce) {
  TestLibrary library;
  write_file(unowned_save(library), R"({"position": [4, 5, 6]})");

  // Without an account there is nobody to give the save to, so no adoption may be recorded.
  games_status_json(library.games(), std::nullopt);
  EXPECT_FALSE(fs::exists(library.games().saves().saves / "adopted.json"));

  games_status_json(library.games(), "alice");
  EXPECT_EQ(testing::read_file(library.games().saves().saves / "adopted.json"),
            adopted_text("alice", "room"));
  EXPECT_EQ(testing::read_file(account_save(library, "alice")), R"({"position": [4, 5, 6]})");

  // The save already went to alice. A second account gets nothing, although it asks in the same
  // way.
  EXPECT_EQ(games_status_json(library.games(), "bob")["save"], nullptr);
}

TEST(GamesStatusTest, ARefusedAccountIdMakesNoFolder) {
  TestLibrary library;
  // One id is a character longer than the 64 that would make a round limit, the other starts with
  // a hyphen; the table expects no save for both.
  for (const std::string& account : {std::string(65, 'a'), std::string("-alice")}) {
    EXPECT_EQ(games_status_json(library.games(), account)["save"], nullptr);
  }
  // The refusal has to come before any path is built from the id and created on disk.
  EXPECT_FALSE(fs::exists(library.games().saves().saves / "accounts"));
}

// The status verifies the current and the previous version at once; its answer must be the one
// that verifying them one after the other gives: each entry about its own version, whichever
// of them is broken, and a well-formed answer when a pack vanishes while it is being read.
constexpr const char* kMissingManifest = "The download is damaged: the manifest is missing.";
constexpr const char* kMissingPack = "The download is damaged: the pack file is missing.";
constexpr const char* kWrongDigest =
    "The download is damaged: contents do not match the signed digest.";

// The label that install_two gives each version.
json verified_room(std::uint64_t version) {
  return verified(version, "Room " + std::to_string(version));
}

// Version 2 current and version 1 previous, each of `size` bytes.
void install_two(const TestLibrary& library, std::uint64_t size) {
  // Version 1 goes in first, so that installing version 2 makes it the previous one.
  for (std::uint64_t version : {1, 2}) {
    testing::TempFolder folder;
    testing::SignedPackOptions options;
    options.version = version;
    options.label = "Room " + std::to_string(version);
    options.pack.size = size;
    testing::write_signed_pack(folder.path(), options);
    // ASSERT_TRUE returns from the function it stands in, so this helper must return void.
    ASSERT_TRUE(install_shipped_pack(library.games().store(), folder.path()));
  }
}

fs::path version_folder(const TestLibrary& library, std::uint64_t version) {
  return library.games().store().root / "versions" / std::to_string(version);
}

// Changes one bit and keeps the size, so the refusal comes from the digest. In a pack of 300,000
// bytes it is byte 100,000 that changes. The file must not be empty, as there would be no byte to
// flip.
void flip_a_byte(const fs::path& pack) {
  std::string bytes = testing::read_file(pack);
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
  testing::write_file(pack, bytes);
}

// `breakage` runs once both versions are installed; `current` is the entry then expected for
// version 2 and `previous` the one for version 1.
struct BrokenCase {
  const char* name;
  std::function<void(const TestLibrary&)> breakage;
  json current;
  json previous;
};

void PrintTo(const BrokenCase& broken_case, std::ostream* out) {
  *out << broken_case.name;
}

// "Both" damages the two versions in different ways, so a problem reported under the wrong version
// would be noticed.
const BrokenCase kBrokenCases[] = {
    {"Neither", [](const TestLibrary&) {}, verified_room(2), verified_room(1)},
    {"Current", [](const TestLibrary& library) { flip_a_byte(library.stored_pack(2)); },
     refused(2, kWrongDigest), verified_room(1)},
    {"Previous", [](const TestLibrary& library) { fs::remove(library.stored_pack(1)); },
     verified_room(2), refused(1, kMissingPack)},
    {"Both",
     [](const TestLibrary& library) {
       fs::remove(version_folder(library, 2) / "envelope.json");
       flip_a_byte(library.stored_pack(1));
     },
     refused(2, kMissingManifest), refused(1, kWrongDigest)},
};

class GamesStatusBothAtOnce : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(GamesStatusBothAtOnce, EachEntryIsAboutItsOwnVersion) {
  TestLibrary library(without_server());
  install_two(library, 300'000);  // several reads each
  GetParam().breakage(library);
  const json first = games_status_json(library.games(), std::nullopt);
  EXPECT_EQ(first["current"], GetParam().current);
  EXPECT_EQ(first["previous"], GetParam().previous);
  // Byte for byte the same at every call.
  for (int call = 0; call < 5; ++call) {
    // Comparing the dumped text catches an answer that depends on which of the two checks ends
    // first.
    EXPECT_EQ(games_status_json(library.games(), std::nullopt).dump(), first.dump());
  }
}

INSTANTIATE_TEST_SUITE_P(Broken, GamesStatusBothAtOnce, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A version folder removed at some moment of the check: a file already open is read to its end
// (the system keeps its bytes), one not yet opened is missing. Either way each entry is one of
// the answers a check of its own version can give, and the rest of the status is untouched.
TEST(GamesStatusBothAtOnceRace, APackThatVanishesDuringTheCheckGivesAWellFormedAnswer) {
  TestLibrary library(without_server());
  // 8 << 20 is 8,388,608 bytes for each pack, which makes a check long enough for a removal to
  // fall inside it.
  install_two(library, std::uint64_t{8} << 20);
  // Untouched copies of both version folders, from which each run restores the store.
  testing::TempFolder kept;
  for (std::uint64_t version : {1, 2}) {
    fs::copy(version_folder(library, version), kept / std::to_string(version),
             fs::copy_options::recursive);
  }
  const json intact = games_status_json(library.games(), std::nullopt);
  ASSERT_EQ(intact["current"], verified_room(2));
  ASSERT_EQ(intact["previous"], verified_room(1));

  const auto started = std::chrono::steady_clock::now();
  static_cast<void>(games_status_json(library.games(), std::nullopt));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937_64 random(std::random_device{}());
  // The length of one check is the longest wait, so removals are spread from its start to about
  // its end. If it took 9,000 us, the waits lie between 0 and 9,000, both included.
  std::uniform_int_distribution<long> delay(0, span.count());

  for (int run = 0; run < 12; ++run) {
    for (std::uint64_t version : {1, 2}) {
      // The folder may be whole, or gone since the last run; remove_all accepts both. It has to go
      // first because fs::copy fails on files that already exist.
      fs::remove_all(version_folder(library, version));
      fs::copy(kept / std::to_string(version), version_folder(library, version),
               fs::copy_options::recursive);
    }
    // Run 0 removes version 1, run 1 version 2 and run 2 both (0 stands for both); then it
    // repeats, so twelve runs give each choice four times.
    const std::uint64_t vanishing = run % 3 == 2 ? 0 : static_cast<std::uint64_t>(run % 3 + 1);
    const long wait = delay(random);
    // Holds the remover back until the status is about to be asked, so that the time to start the
    // thread does not count as part of the wait.
    std::atomic<bool> go{false};
    std::thread remover([&] {
      while (!go.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      for (std::uint64_t version : {1, 2}) {
        if (vanishing == 0 || vanishing == version)
          fs::remove_all(version_folder(library, version));
      }
    });
    go = true;
    const json status = games_status_json(library.games(), std::nullopt);
    // The thread uses this run's locals by reference, and a late removal could hit the folders
    // that the next run restores, so it must end here.
    remover.join();

    SCOPED_TRACE("run " + std::to_string(run) + ", removed after " + std::to_string(wait) + " us");
    for (const auto& [key, version] : {std::pair{"current", 2}, std::pair{"previous", 1}}) {
      const json& entry = status[key];
      // A wrong digest is not among the accepted answers: it would mean that a partly read pack
      // was taken for a complete one.
      EXPECT_TRUE(entry == verified_room(version) || entry == refused(version, kMissingManifest) ||
                  entry == refused(version, kMissingPack))
          << key << ": " << entry.dump();
      // When only one version vanishes, the other must be verified as usual: with version 1
      // removed, "current" still has to show version 2 as good.
      if (vanishing != 0 && static_cast<std::uint64_t>(version) != vanishing) {
        EXPECT_EQ(entry, verified_room(version)) << key;
      }
    }
    json rest = status;
    json intact_rest = intact;
    // Goes through pointers so that erase changes the two objects themselves; a list of values
    // would hold copies.
    for (json* value : {&rest, &intact_rest}) {
      value->erase("current");
      value->erase("previous");
    }
    EXPECT_EQ(rest, intact_rest);
  }
}

}  // namespace
}  // namespace quorin::games
