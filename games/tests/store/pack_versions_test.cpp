/*
 * Runs the pack store against real folders on disk: packs are staged and committed, refused,
 * switched back, verified in place and installed from a copy shipped with the app. Data goes from
 * a signed envelope and a reader through install_pack into a staged folder under incoming, and
 * from there commit_install moves it under versions and rewrites state.json. Install, UsePrevious
 * and Verify are aliases of one fixture, while VerifyTampered and ShippedPack extend it. Tests
 * that call commit_install or reject_pack directly take the store lock first and pass it in. Most
 * checks compare state.json, the names under versions and the emptiness of incoming, so a change
 * to the file format, the order of steps or the wording of an error shows up here.
 */
#include "quorin/games/pack_versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "store/store_fixture.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using store_testing::signed_version;
using store_testing::StoreTest;
using testing::MemoryReader;
using testing::read_file;
using testing::SignedPack;
using testing::write_file;

using Names = std::vector<std::string>;

Rejection corrupt_pack(std::string detail) {
  return {RejectionKind::corrupt, std::move(detail)};
}

// What can stand at a pack's path in place of its file; none of them is opened as the pack, and a
// pipe is never waited on for a writer.
void replace_with_folder(const fs::path& file) {
  // The file has to go first, because a folder cannot be created over it. The inner folder makes
  // the replacement non-empty, so a plain fs::remove cannot clear it afterwards and clean-up needs
  // remove_all.
  fs::remove(file);
  fs::create_directories(file / "inner");
}
// A fatal assertion returns from this helper alone, which must therefore return void; the calling
// test carries on after a failure here.
void replace_with_pipe(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
}
void replace_with_link_to_a_folder(const fs::path& file) {
  fs::remove(file);
  // The target must exist, so that the link resolves to a folder and is not merely dangling.
  fs::create_directories(file.parent_path() / "elsewhere");
  fs::create_directory_symlink(file.parent_path() / "elsewhere", file);
}

TEST(VersionName, IsAnOptionalPlusThenAsciiDigitsFitting64Bits) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> value;
  };
  // The limit is a matter of value and not of length. 18446744073709551615 is accepted and the
  // next number is not, 99999999999999999999 fails with the same twenty digits, and leading zeros
  // are free, so the 21 digits after the plus in +018446744073709551615 still fit.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"+018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-7", std::nullopt},
      {"++7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7.0", std::nullopt},
      {"abc", std::nullopt},
      {"7a", std::nullopt},
      {"\xD9\xA7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
      {"\xFF"
       "7",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_name(c.name), c.value) << c.name;
}

using Install = StoreTest;

TEST_F(Install, TheFirstInstallWritesExactlyTheseFiles) {
  SignedPack pack = signed_version(1);
  State state = install(pack);
  ASSERT_EQ(state.history.size(), 1u);
  // The time of the install cannot be known beforehand, so it is taken from the result and put
  // into the expected values; everything else is compared exactly.
  const std::uint64_t at = state.history[0].at;
  EXPECT_EQ(state, (State{1, std::nullopt, {Event{at, 1, "installed", "Room (downloaded)"}}}));
  // The text is pinned byte for byte: two-space indents, null for an absent previous version and
  // no newline at the end.
  EXPECT_EQ(read_file(root() / "state.json"),
            "{\n"
            "  \"current\": 1,\n"
            "  \"previous\": null,\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"at\": " +
                std::to_string(at) +
                ",\n"
                "      \"version\": 1,\n"
                "      \"outcome\": \"installed\",\n"
                "      \"detail\": \"Room (downloaded)\"\n"
                "    }\n"
                "  ]\n"
                "}");
  // Unlike state.json, the stored envelope is compact, with its members in the order manifest,
  // key, signature.
  EXPECT_EQ(read_file(versions() / "1" / "envelope.json"),
            "{\"manifest\":\"" + pack.envelope.manifest + "\",\"key\":\"" + pack.envelope.key +
                "\",\"signature\":\"" + pack.envelope.signature + "\"}");
  EXPECT_EQ(read_file(versions() / "1" / "room.pck"), pack.pack_bytes);
  EXPECT_EQ(version_names(), Names{"1"});
  EXPECT_TRUE(incoming_is_empty());
}

// Two versions stay on disk at most. After 3 and 5 the state is current 5, previous 3; committing
// 8 gives current 8, previous 5, and folder 3 is deleted. The history is not pruned with the
// folders and still holds three events.
TEST_F(Install, EachCommitMovesCurrentToPreviousAndPrunesTheRest) {
  install(3);
  State second = install(5);
  EXPECT_EQ(second.current, 5u);
  EXPECT_EQ(second.previous, 3u);
  EXPECT_EQ(version_names(), (Names{"3", "5"}));
  State third = install(8);
  EXPECT_EQ(third.current, 8u);
  EXPECT_EQ(third.previous, 5u);
  EXPECT_EQ(version_names(), (Names{"5", "8"}));
  EXPECT_EQ(third.history.size(), 3u);
  // The state handed back by the commit must be the one that a fresh read finds on disk.
  EXPECT_EQ(read_state(store_), third);
}

// Were the current version moved to previous here as usual, both would be 5, folder 3 would be
// pruned and there would be nothing left to switch back to.
TEST_F(Install, RecommittingTheCurrentVersionKeepsPreviousAndStillRecordsAndPrunes) {
  install(3);
  install(5);
  // Folder 9 has a valid version name but the state does not mention it, so the next commit has to
  // prune it even though current does not change.
  write_file(versions() / "9" / "stray", "x");
  write_file(versions() / "5" / "leftover", "old copy");
  // The new label tells this event apart from the one of the first install of version 5.
  State again = install(signed_version(5, "Room again"));
  EXPECT_EQ(again.current, 5u);
  EXPECT_EQ(again.previous, 3u);
  EXPECT_EQ(again.history.size(), 3u);
  EXPECT_EQ(again.history.back().detail, "Room again (downloaded)");
  EXPECT_EQ(version_names(), (Names{"3", "5"}));
  EXPECT_FALSE(fs::exists(versions() / "5" / "leftover"));  // replaced by the staged folder
}

// Folder names are compared by the number they parse to. With 7 as current, +7 and 007 also mean 7
// and stay; 3 is a number that is neither current nor previous and goes, as do the folders whose
// names are not versions. Plain files stay whatever their name, even 4.
TEST_F(Install, PruningKeepsOnlyNamesOfCurrentOrPreviousAndPlainFiles) {
  // The inner folders make pruning remove whole trees. The last name is split into two literals
  // because \xFF7 would be read as one hex escape.
  for (const char* folder :
       {"+7", "007", "+", "-7", " 7", "7.0", "abc", "18446744073709551616", "3",
        "\xFF"
        "7"}) {
    fs::create_directories(versions() / folder / "inner");
  }
  write_file(versions() / "notes.txt", "a plain file");
  write_file(versions() / "4", "a plain file with a number for a name");
  install(7);
  EXPECT_EQ(version_names(), (Names{"+7", "007", "4", "7", "notes.txt"}));
}

// The label is joined to the source text without a special case for an empty one, so the
// separating blank stays.
TEST_F(Install, AnEmptyLabelGivesADetailStartingWithABlank) {
  State state = install(signed_version(2, ""));
  EXPECT_EQ(state.history.back().detail, " (downloaded)");
}

TEST_F(Install, ABrokenDownloadIsRefusedAndLeavesNoStagingFolder) {
  SignedPack pack = signed_version(4);
  auto lock = lock_store(store_);
  ASSERT_TRUE(lock);
  struct Case {
    const char* name;
    MemoryReader reader;
    Rejection expected;
  };
  // The pack is signed for 4096 bytes. The first two rows deliver the same 2048 bytes, but a
  // reader that simply ends means a corrupt pack, while one that reports an error means an
  // unavailable download. The third row is one byte over.
  Case cases[] = {
      {"half", MemoryReader(pack.pack_bytes.substr(0, 2048)),
       corrupt_pack("2048 bytes instead of 4096")},
      {"interrupted",
       MemoryReader(pack.pack_bytes.substr(0, 2048), 512, "Connection reset"),
       {RejectionKind::unavailable, "The download was interrupted (Connection reset)."}},
      {"too long", MemoryReader(pack.pack_bytes + "x"),
       corrupt_pack("larger than the 4096 bytes it was signed for")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = install_pack(store_, pack.envelope, c.reader);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), c.expected);
    EXPECT_TRUE(incoming_is_empty());
  }
  // install_pack leaves no event when it refuses; recording a refusal takes a separate call to
  // reject_pack.
  EXPECT_EQ(read_state(store_), State{});
}

// The signature check comes before the first read of the pack, so a refusal for an unknown key
// costs no download and no staging folder.
TEST_F(Install, AnEnvelopeThatIsNotTrustedIsRefusedBeforeAnythingIsWritten) {
  testing::SignedPackOptions options;
  options.key = "pack-test-2";
  SignedPack pack = testing::make_signed_pack(options);
  MemoryReader reader(pack.pack_bytes);
  auto staged = install_pack(store_, pack.envelope, reader);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(),
            (Rejection{RejectionKind::signature, "signed with a key this app does not trust"}));
  EXPECT_EQ(reader.reads(), 0u);
  EXPECT_TRUE(incoming_is_empty());
}

TEST_F(Install, ADroppedStagedPackRemovesItsFolderAndACommittedOneMovesIt) {
  SignedPack pack = signed_version(6);
  auto lock = lock_store(store_);
  ASSERT_TRUE(lock);
  // Declared outside the block so that the path outlives the staged pack, whose destructor is what
  // removes the folder.
  fs::path folder;
  {
    MemoryReader reader(pack.pack_bytes);
    auto staged = install_pack(store_, pack.envelope, reader);
    ASSERT_TRUE(staged);
    folder = staged->folder();
    EXPECT_EQ(folder.parent_path(), root() / "incoming");
    // rfind with position 0 matches at the start alone, so this checks that the staging folder's
    // name begins with the version and a dash.
    EXPECT_EQ(folder.filename().string().rfind("6-", 0), 0u);
    EXPECT_EQ(read_file(staged->pack()), pack.pack_bytes);
    EXPECT_EQ(staged->manifest(), pack.manifest);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Install, ACommitThatCannotRenameLeavesTheStateAndRemovesTheStagingFolder) {
  install(1);
  const std::string before = read_file(root() / "state.json");
  SignedPack pack = signed_version(2);
  auto lock = lock_store(store_);
  MemoryReader reader(pack.pack_bytes);
  auto staged = install_pack(store_, pack.envelope, reader);
  ASSERT_TRUE(staged);
  fs::path folder = staged->folder();
  // The target's parent is gone: the rename fails.
  fs::rename(versions(), root() / "versions-away");
  // The move hands the staged pack to the commit, which must therefore clean up the staging folder
  // on failure as well; the check below relies on that.
  auto committed = commit_install(store_, *lock, std::move(staged).value(), kSourceDownloaded);
  ASSERT_FALSE(committed);
  EXPECT_EQ(platform::os_error_text(committed.error()), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(root() / "state.json"), before);
}

TEST_F(Install, ACommitThatCannotReadTheStateChangesNothingAndPrunesNothing) {
  install(1);
  install(2);
  // An I/O error reading state.json must not look like an empty store, which would write away
  // the history and prune version 1.
  fs::rename(root() / "state.json", root() / "state.kept");
  // A link that points to itself cannot be resolved, so opening it fails with an error other than
  // "not found". A missing file would be the ordinary empty store and would not test this path.
  fs::create_symlink("state.json", root() / "state.json");
  auto lock = lock_store(store_);
  SignedPack pack = signed_version(3);
  MemoryReader reader(pack.pack_bytes);
  auto staged = install_pack(store_, pack.envelope, reader);
  ASSERT_TRUE(staged);
  auto committed = commit_install(store_, *lock, std::move(staged).value(), kSourceDownloaded);
  ASSERT_FALSE(committed);
  EXPECT_EQ(platform::os_error_text(committed.error()),
            "Too many levels of symbolic links (os error 40)");
  // Still being a link shows that no new state file was renamed over it.
  EXPECT_TRUE(fs::is_symlink(root() / "state.json"));
  // Version 3 is present although the commit failed: the staged folder is moved into place before
  // the state is read, and pruning comes after. Version 1 surviving is the point of the test.
  EXPECT_EQ(version_names(), (Names{"1", "2", "3"}));
}

TEST_F(Install, ARefusalIsRecordedWithItsSentence) {
  install(1);
  auto lock = lock_store(store_);
  ASSERT_TRUE(lock);
  Rejection refused{RejectionKind::failed_to_start, "it crashed"};
  // A refusal is recorded with the version when it is known and with nullopt when it is not.
  // Neither changes the current version.
  ASSERT_TRUE(reject_pack(store_, *lock, 2, refused));
  ASSERT_TRUE(reject_pack(store_, *lock, std::nullopt, corrupt_pack("x")));
  State state = read_state(store_);
  EXPECT_EQ(state.current, 1u);
  ASSERT_EQ(state.history.size(), 3u);
  EXPECT_EQ(state.history[1].version, 2u);
  EXPECT_EQ(state.history[1].outcome, "rejected");
  // The kind of the rejection chooses the opening of the sentence, and the detail follows with a
  // full stop added, so details are written without one.
  EXPECT_EQ(state.history[1].detail, "The pack did not start: it crashed.");
  EXPECT_EQ(state.history[2].version, std::nullopt);
  EXPECT_EQ(state.history[2].detail, "The download is damaged: x.");
}

TEST_F(Install, ARefusalThatCannotBeWrittenGivesTheError) {
  auto lock = lock_store(store_);
  // New state is written to state.json.tmp first, so a folder of that name makes the write fail
  // before state.json is touched.
  fs::create_directory(root() / "state.json.tmp");
  auto recorded = reject_pack(store_, *lock, 2, corrupt_pack("x"));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(platform::os_error_text(recorded.error()), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(root() / "state.json"));
}

using UsePrevious = StoreTest;

// Switching back swaps current and previous: 5 and 3 become 3 and 5, and a second call restores
// them. Each switch adds an event carrying the version switched to, giving four with the two
// installs, and both folders stay where they are.
TEST_F(UsePrevious, TwiceReturnsToTheStartWithTwoEventsAndNoFolderMoved) {
  install(3);
  install(5);
  auto once = use_previous(store_);
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->current, 3u);
  EXPECT_EQ(once->previous, 5u);
  EXPECT_EQ(once->history.back(),
            (Event{once->history.back().at, 3, "switched", "returned to the previous version"}));
  auto twice = use_previous(store_);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->current, 5u);
  EXPECT_EQ(twice->previous, 3u);
  EXPECT_EQ(twice->history.size(), 4u);
  EXPECT_EQ(twice->history.back().version, 5u);
  EXPECT_EQ(read_state(store_), *twice);
  EXPECT_EQ(version_names(), (Names{"3", "5"}));
}

// An empty store and a store with a single version fail alike, and the failed attempt adds no
// event to the history.
TEST_F(UsePrevious, WithoutAPreviousVersionFails) {
  EXPECT_EQ(use_previous(store_).error(), "There is no previous version to return to.");
  install(3);
  EXPECT_EQ(use_previous(store_).error(), "There is no previous version to return to.");
  EXPECT_EQ(read_state(store_).history.size(), 1u);
}

TEST_F(UsePrevious, WithNoCurrentVersionTheFormerPreviousBecomesCurrent) {
  install(3);
  State state = read_state(store_);
  // This state is built by hand, since installing a first version makes it current. With no
  // current version to swap in, previous ends up empty instead of receiving a value.
  state.previous = 3;
  state.current.reset();
  write_file(root() / "state.json", state_text(state));
  auto switched = use_previous(store_);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->current, 3u);
  EXPECT_EQ(switched->previous, std::nullopt);
}

// The previous version is verified before the state changes, so a damaged one cannot become
// current. The error is the finished sentence and not a Rejection.
TEST_F(UsePrevious, APreviousVersionThatFailsVerificationChangesNothing) {
  install(3);
  install(5);
  fs::remove(versions() / "3" / "room.pck");
  const std::string before = read_file(root() / "state.json");
  EXPECT_EQ(use_previous(store_).error(), "The download is damaged: the pack file is missing.");
  EXPECT_EQ(read_file(root() / "state.json"), before);
}

TEST_F(UsePrevious, AStateThatCannotBeWrittenOrReadGivesTheSystemsText) {
  install(3);
  install(5);
  fs::create_directory(root() / "state.json.tmp");
  EXPECT_EQ(use_previous(store_).error(), "Is a directory (os error 21)");
  // Clearing the first obstacle leaves the unreadable state as the sole cause of the second error.
  fs::remove(root() / "state.json.tmp");
  fs::remove(root() / "state.json");
  fs::create_symlink("state.json", root() / "state.json");
  EXPECT_EQ(use_previous(store_).error(), "Too many levels of symbolic links (os error 40)");
}

using Verify = StoreTest;

// The version is the one to verify, which need not be the folder that was tampered with. The
// tamper step is a plain function pointer, so its lambda cannot capture and gets the versions
// folder as an argument.
struct TamperCase {
  const char* name;
  void (*tamper)(const fs::path& versions);
  std::uint64_t version;
  Rejection expected;
};

const TamperCase kTamperCases[] = {
    {"EnvelopeMovedToAnotherVersion",
     [](const fs::path& v) {
       // Both files are intact and the signature still holds; what gives the copy away is that the
       // signed manifest says 5 while the folder says 6.
       fs::create_directories(v / "6");
       fs::copy_file(v / "5" / "envelope.json", v / "6" / "envelope.json");
       fs::copy_file(v / "5" / "room.pck", v / "6" / "room.pck");
     },
     6, corrupt_pack("stored under the wrong version")},
    {"FlippedPackByte",
     [](const fs::path& v) {
       std::string bytes = read_file(v / "5" / "room.pck");
       // Flipping one bit keeps the length at 4096, so the size check passes and the digest has to
       // catch it. The truncated pack in the next row is reported by its size instead.
       bytes[100] = static_cast<char>(bytes[100] ^ 0x20);
       write_file(v / "5" / "room.pck", bytes);
     },
     5, corrupt_pack("contents do not match the signed digest")},
    {"TruncatedPack", [](const fs::path& v) { fs::resize_file(v / "5" / "room.pck", 1000); }, 5,
     corrupt_pack("1000 bytes instead of 4096")},
    {"DeletedPack", [](const fs::path& v) { fs::remove(v / "5" / "room.pck"); }, 5,
     corrupt_pack("the pack file is missing")},
    {"FolderForThePack", [](const fs::path& v) { replace_with_folder(v / "5" / "room.pck"); }, 5,
     corrupt_pack("the pack file is missing")},
    {"PipeForThePack", [](const fs::path& v) { replace_with_pipe(v / "5" / "room.pck"); }, 5,
     corrupt_pack("the pack file is missing")},
    {"LinkToAFolderForThePack",
     [](const fs::path& v) { replace_with_link_to_a_folder(v / "5" / "room.pck"); }, 5,
     corrupt_pack("the pack file is missing")},
    {"DeletedEnvelope", [](const fs::path& v) { fs::remove(v / "5" / "envelope.json"); }, 5,
     corrupt_pack("the manifest is missing")},
    {"UnreadableEnvelope",
     [](const fs::path& v) { write_file(v / "5" / "envelope.json", "{\"manifest\":1}"); }, 5,
     corrupt_pack("the manifest envelope is unreadable")},
    {"MissingVersion", [](const fs::path&) {}, 4, corrupt_pack("the manifest is missing")},
};

class VerifyTampered : public StoreTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(VerifyTampered, GivesTheRejection) {
  install(5);
  GetParam().tamper(versions());
  auto verified = verify_stored_version(store_, GetParam().version);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), GetParam().expected) << rejection_sentence(verified.error());
}

// These names become part of the test names, where googletest accepts letters, digits and
// underscores, so a row's name must have no blanks and must be unique.
INSTANTIATE_TEST_SUITE_P(Table, VerifyTampered, ::testing::ValuesIn(kTamperCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(Verify, AnIntactVersionGivesItsManifestAndPackPath) {
  SignedPack pack = signed_version(5);
  install(pack);
  auto stored = verify_stored_version(store_, 5);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->manifest, pack.manifest);
  EXPECT_EQ(stored->pack, versions() / "5" / "room.pck");
}

// The result has two layers: the outer one says whether verification failed, the inner one whether
// there is a current version. An empty store is therefore a success holding nothing, while a
// current version with its pack gone is an error.
TEST_F(Verify, TheCurrentVersionIsNothingInAnEmptyStoreAndVerifiedOtherwise) {
  auto nothing = verify_current(store_);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  install(5);
  auto current = verify_current(store_);
  ASSERT_TRUE(current);
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->manifest.version, 5u);
  fs::remove(versions() / "5" / "room.pck");
  EXPECT_EQ(verify_current(store_).error(), corrupt_pack("the pack file is missing"));
}

class ShippedPack : public StoreTest {
 protected:
  // The options are taken by value because the version argument overwrites the one in them.
  SignedPack ship(std::uint64_t version, testing::SignedPackOptions options = {}) {
    options.version = version;
    return testing::write_signed_pack(temp_ / "shipped", options);
  }
  fs::path shipped() const { return temp_ / "shipped"; }
};

TEST_F(ShippedPack, IntoAnEmptyStoreIsInstalledAsCurrent) {
  ship(4);
  auto installed = install_shipped_pack(store_, shipped());
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, 4u);
  State state = read_state(store_);
  EXPECT_EQ(state.current, 4u);
  EXPECT_EQ(state.previous, std::nullopt);
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0].detail, "Room (shipped with the app)");
  EXPECT_TRUE(verify_current(store_));
  EXPECT_TRUE(incoming_is_empty());
}

// An envelope is also read in the array form, and the store writes back the object form, which is
// longer: the version stored from one received at the limit must still verify.
TEST_F(ShippedPack, ReceivedAtTheLimitInTheArrayFormIsStoredAsAnObjectThatVerifies) {
  testing::SignedPackOptions options;
  // Makes the received envelope exactly as long as the limit allows, which the file size check
  // below confirms.
  options.array_envelope_bytes = kMaxEnvelopeBytes;
  SignedPack pack = ship(4, options);
  ASSERT_EQ(fs::file_size(pack.envelope_path), 65'536u);
  auto installed = install_shipped_pack(store_, shipped());
  ASSERT_TRUE(installed) << rejection_sentence(installed.error());

  // The object form spells out "manifest":, "key": and "signature":, which take 11 + 6 + 12 = 29
  // bytes more than a bare array of the same three strings. Stored envelopes therefore need a
  // higher limit than received ones.
  const std::string stored = read_file(versions() / "4" / "envelope.json");
  EXPECT_EQ(stored, envelope_text(pack.envelope));
  EXPECT_EQ(stored.size(), 65'563u);  // Base64 comes in fours, so two short of the bound
  EXPECT_LE(stored.size(), kMaxStoredEnvelopeBytes);
  auto verified = verify_stored_version(store_, 4);
  ASSERT_TRUE(verified) << rejection_sentence(verified.error());
  EXPECT_EQ(verified->manifest, pack.manifest);
}

// A shipped pack has to be newer than both current and previous. In the last row 6 is above the
// current 5, but 7 was already installed and switched away from, so 6 is skipped. Skipping is a
// success without a version, not a refusal.
TEST_F(ShippedPack, ThatIsNotNewerIsNeitherOpenedNorRecorded) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> current, previous;
    std::uint64_t shipped;
  };
  const Case cases[] = {
      {"equal to current", 5, std::nullopt, 5},
      {"older than current", 5, std::nullopt, 2},
      {"below previous after a switch back", 5, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is written without any version folders, since this decision rests on the version
    // numbers alone.
    write_file(root() / "state.json", state_text(State{c.current, c.previous, {}}));
    SignedPack pack = ship(c.shipped);
    fs::remove(pack.pack_path);  // never opened, so never missed
    auto answer = install_shipped_pack(store_, shipped());
    ASSERT_TRUE(answer) << rejection_sentence(answer.error());
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(read_state(store_), (State{c.current, c.previous, {}}));
  }
}

TEST_F(ShippedPack, ThatIsRefusedIsNotRecorded) {
  struct Case {
    const char* name;
    void (*spoil)(const SignedPack& pack);
    Rejection expected;
  };
  // The same damage to the pack file is worded differently here than for a stored version: the
  // bundled pack is missing, not the pack file.
  const Case cases[] = {
      {"no envelope", [](const SignedPack& p) { fs::remove(p.envelope_path); },
       corrupt_pack("the manifest is missing")},
      {"pack missing", [](const SignedPack& p) { fs::remove(p.pack_path); },
       corrupt_pack("the bundled pack is missing")},
      {"pack is a folder", [](const SignedPack& p) { replace_with_folder(p.pack_path); },
       corrupt_pack("the bundled pack is missing")},
      {"pack is a pipe", [](const SignedPack& p) { replace_with_pipe(p.pack_path); },
       corrupt_pack("the bundled pack is missing")},
      {"pack is a link to a folder",
       [](const SignedPack& p) { replace_with_link_to_a_folder(p.pack_path); },
       corrupt_pack("the bundled pack is missing")},
      {"pack damaged",
       [](const SignedPack& p) {
         std::string bytes = p.pack_bytes;
         // The lowest bit of the last byte changes and the size does not, so the whole pack must
         // be digested to notice.
         bytes.back() = static_cast<char>(bytes.back() ^ 1);
         write_file(p.pack_path, bytes);
       },
       corrupt_pack("contents do not match the signed digest")},
  };
  // Version 2 keeps the shipped 9 newer, so each row gets past the version comparison, and it
  // gives the checks below a state and a folder that must survive.
  install(2);
  const std::string before = read_file(root() / "state.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shipped());  // the row before may have left a folder where the pack goes
    SignedPack pack = ship(9);
    c.spoil(pack);
    auto answer = install_shipped_pack(store_, shipped());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected) << rejection_sentence(answer.error());
    EXPECT_EQ(read_file(root() / "state.json"), before);
    EXPECT_TRUE(incoming_is_empty());
    EXPECT_EQ(version_names(), Names{"2"});
  }
}

// The refusal leaves nothing behind that would make the second start skip the pack or answer
// differently, and it does not create a state file.
TEST_F(ShippedPack, SignedWithAnUntrustedKeyIsRefusedAtEveryStart) {
  testing::SignedPackOptions options;
  options.key = "pack-test-2";
  ship(9, options);
  for (int start = 0; start < 2; ++start) {
    auto answer = install_shipped_pack(store_, shipped());
    ASSERT_FALSE(answer);
    EXPECT_EQ(rejection_sentence(answer.error()),
              "The signature did not verify: signed with a key this app does not trust.");
  }
  EXPECT_FALSE(fs::exists(root() / "state.json"));
}

TEST_F(ShippedPack, ThatCannotBeCommittedGivesTheDiskSentence) {
  ship(9);
  // Staging still succeeds and the commit fails when it writes the state. The system error is then
  // turned into a Rejection, whose sentence wraps the system's text.
  fs::create_directory(root() / "state.json.tmp");
  auto answer = install_shipped_pack(store_, shipped());
  ASSERT_FALSE(answer);
  EXPECT_EQ(rejection_sentence(answer.error()),
            "Could not write to this computer's disk (Is a directory (os error 21)).");
}

}  // namespace
}  // namespace quorin::games
