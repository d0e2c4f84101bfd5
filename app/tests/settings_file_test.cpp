/*
 * Runs load_settings against real folders on disk. A test prepares a settings.json, or leaves it
 * out, loads it with a fixed version and clock, then checks the returned Settings and often the
 * rewritten file byte for byte. A load also counts the launch and writes the record back, so
 * within a test each load sees what the one before it left. A stored record is either accepted
 * whole or replaced by a fresh one with a single launch, and a table of inputs drives that choice.
 */
#include "main/settings_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "testing/temp_folder.h"

namespace quorin::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
const games::UnixClock kClock = [] { return kNow; };

// The exact text of a fresh record: keys in file order, two-space indent, no newline at the end.
// The number is kNow written out, so the two must change together.
std::string first_launch_file(const std::string& version) {
  return "{\n  \"firstRun\": 1700000000,\n  \"launches\": 1,\n  \"version\": \"" + version +
         "\",\n  \"updatedFrom\": null\n}";
}

TEST(SettingsFile, AFirstLaunchWritesTheSixLines) {
  testing::TempFolder folder;
  // Neither "new" nor "data" exists yet, so the load has to make both levels before it can write.
  const Settings settings = load_settings(folder / "new" / "data", "0.2.0", kClock);
  EXPECT_EQ(settings.first_run, 1'700'000'000u);
  EXPECT_EQ(settings.launches, 1u);
  EXPECT_EQ(settings.version, "0.2.0");
  EXPECT_FALSE(settings.updated_from);
  EXPECT_EQ(settings.path, folder / "new" / "data" / "settings.json");
  EXPECT_EQ(testing::read_file(settings.path), first_launch_file("0.2.0"));
}

TEST(SettingsFile, CountsLaunchesAndCarriesUpdatedFromAcrossVersions) {
  testing::TempFolder folder;
  // This clock gives 1700000500. That first_run stays 1700000000 in later loads shows that the
  // stored value wins over the clock.
  const games::UnixClock later = [] { return kNow + 500; };
  load_settings(folder.path(), "0.1.0", kClock);
  Settings second = load_settings(folder.path(), "0.1.0", later);
  EXPECT_EQ(second.launches, 2u);
  EXPECT_EQ(second.first_run, 1'700'000'000u);
  EXPECT_FALSE(second.updated_from);

  Settings updated = load_settings(folder.path(), "0.2.0", later);
  EXPECT_EQ(updated.launches, 3u);
  EXPECT_EQ(updated.version, "0.2.0");
  EXPECT_EQ(updated.updated_from, "0.1.0");

  // Loading the same version again must leave updated_from at "0.1.0": it names the last differing
  // version, not the version of the launch before.
  Settings again = load_settings(folder.path(), "0.2.0", later);
  EXPECT_EQ(again.launches, 4u);
  EXPECT_EQ(again.updated_from, "0.1.0");
  EXPECT_EQ(testing::read_file(again.path),
            "{\n  \"firstRun\": 1700000000,\n  \"launches\": 4,\n  \"version\": \"0.2.0\",\n"
            "  \"updatedFrom\": \"0.1.0\"\n}");

  // A lower version counts as a change too.
  Settings down = load_settings(folder.path(), "0.1.9", later);
  EXPECT_EQ(down.updated_from, "0.2.0");
}

// `text` followed by blanks up to `size` bytes.
std::string padded_to(std::size_t size, std::string text) {
  // A text longer than `size` would be cut here, so the size limit has to exceed the record's own
  // length for the padded rows to hold valid JSON.
  text.resize(size, ' ');
  return text;
}

struct ReadCase {
  // Becomes the end of the generated test's name, so it must be unique and use only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  bool kept;  // read as a record (else a fresh one replaces it)
};

// Rows marked kept must hold firstRun 5, at least 9 launches and version 0.2.0, which
// StrictOrFresh relies on. 18446744073709551614 is one below the 64-bit maximum and can still be
// counted up; 18446744073709551616 is one above it and does not fit. An object may leave out
// updatedFrom, but the array form needs all four places.
const ReadCase kReadCases[] = {
    {"plain", R"({"firstRun":5,"launches":9,"version":"0.2.0","updatedFrom":"0.1.0"})", true},
    {"updated_from_missing", R"({"firstRun":5,"launches":9,"version":"0.2.0"})", true},
    {"blanks_around", " \t\r\n{\"firstRun\":5,\"launches\":9,\"version\":\"0.2.0\"}\n ", true},
    {"unknown_key",
     R"({"firstRun":5,"theme":{"dark":[true,{"deep":null}]},"launches":9,)"
     R"("version":"0.2.0","updatedFrom":null})",
     true},
    {"array_form", R"([5,9,"0.2.0",null])", true},
    {"largest_count", R"({"firstRun":5,"launches":18446744073709551614,"version":"0.2.0"})", true},
    {"byte_order_mark", "\xEF\xBB\xBF{\"firstRun\":5,\"launches\":9,\"version\":\"0.2.0\"}", false},
    {"trailing_text", R"({"firstRun":5,"launches":9,"version":"0.2.0"} x)", false},
    {"two_values", R"({"firstRun":5,"launches":9,"version":"0.2.0"}{})", false},
    {"negative", R"({"firstRun":5,"launches":-1,"version":"0.2.0"})", false},
    {"fraction", R"({"firstRun":5,"launches":5.0,"version":"0.2.0"})", false},
    {"exponent", R"({"firstRun":5e0,"launches":5,"version":"0.2.0"})", false},
    {"too_large", R"({"firstRun":5,"launches":18446744073709551616,"version":"0.2.0"})", false},
    {"number_as_version", R"({"firstRun":5,"launches":9,"version":2})", false},
    {"duplicate_key", R"({"firstRun":5,"launches":9,"launches":9,"version":"0.2.0"})", false},
    {"missing_version", R"({"firstRun":5,"launches":9})", false},
    {"updated_from_number", R"({"firstRun":5,"launches":9,"version":"0.2.0","updatedFrom":1})",
     false},
    {"array_of_three", R"([5,9,"0.2.0"])", false},
    {"truncated", R"({"firstRun":5,"launches":9,"vers)", false},
    {"empty", "", false},
    {"blank", " \n", false},
    {"not_an_object", R"("settings")", false},
    {"at_the_size_limit",
     padded_to(kMaxSettingsFileBytes, R"({"firstRun":5,"launches":9,"version":"0.2.0"})"), true},
    {"over_the_size_limit",
     padded_to(kMaxSettingsFileBytes + 1, R"({"firstRun":5,"launches":9,"version":"0.2.0"})"),
     false},
};

// googletest finds this by argument lookup and prints the row's name in place of its raw bytes,
// which matters for the padded rows.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, StrictOrFresh) {
  const ReadCase& c = GetParam();
  testing::TempFolder folder;
  testing::write_file(folder / "settings.json", c.text);
  const Settings settings = load_settings(folder.path(), "0.2.0", kClock);
  if (c.kept) {
    EXPECT_EQ(settings.first_run, 5u);
    // A lower bound, as the kept rows differ: 9 becomes 10, while largest_count becomes
    // 18446744073709551615.
    EXPECT_GE(settings.launches, 10u);
    EXPECT_EQ(settings.version, "0.2.0");
  } else {
    EXPECT_EQ(settings.first_run, 1'700'000'000u);
    EXPECT_EQ(settings.launches, 1u);
    EXPECT_FALSE(settings.updated_from);
    // The refused file must also be replaced on disk, not just ignored in memory.
    EXPECT_EQ(testing::read_file(folder / "settings.json"), first_launch_file("0.2.0"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SettingsFile, ALinkToAnEndlessDeviceReadsAsAFirstLaunch) {
  testing::TempFolder folder;
  // The device yields bytes without end, so a read up to the end of the file would never return.
  std::filesystem::create_symlink("/dev/zero", folder / "settings.json");
  const Settings settings = load_settings(folder.path(), "0.2.0", kClock);
  EXPECT_EQ(settings.launches, 1u);
  EXPECT_EQ(settings.first_run, 1'700'000'000u);
}

TEST(SettingsFile, TheCountStopsAtItsMaximum) {
  testing::TempFolder folder;
  testing::write_file(folder / "settings.json",
                      R"({"firstRun":5,"launches":18446744073709551615,"version":"0.2.0"})");
  const Settings settings = load_settings(folder.path(), "0.2.0", kClock);
  // The stored count is already the maximum; adding one would wrap it to 0.
  EXPECT_EQ(settings.launches, std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(testing::read_file(folder / "settings.json").find("18446744073709551615"),
            std::string::npos);
}

TEST(SettingsFile, AnExtraKeyIsGoneAfterTheRewrite) {
  testing::TempFolder folder;
  testing::write_file(folder / "settings.json",
                      R"({"firstRun":5,"launches":1,"version":"0.2.0","theme":"dark"})");
  load_settings(folder.path(), "0.2.0", kClock);
  // The count goes from 1 to 2 while "theme" disappears: an unknown key is tolerated on reading
  // but not carried over.
  EXPECT_EQ(testing::read_file(folder / "settings.json"),
            "{\n  \"firstRun\": 5,\n  \"launches\": 2,\n  \"version\": \"0.2.0\",\n"
            "  \"updatedFrom\": null\n}");
}

// Another program's key of any size that a plausible file holds: the record is kept.
TEST(SettingsFile, ALargeExtraKeyKeepsTheRecord) {
  testing::TempFolder folder;
  testing::write_file(folder / "settings.json",
                      R"({"firstRun":5,"launches":9,"version":"0.2.0","updatedFrom":"0.1.0",)"
                      R"("notes":")" +
                          std::string(200 * 1024, 'n') + R"("})");
  // The notes alone take 204800 bytes, so this also requires kMaxSettingsFileBytes to lie above
  // that.
  const Settings settings = load_settings(folder.path(), "0.2.0", kClock);
  EXPECT_EQ(settings.first_run, 5u);
  EXPECT_EQ(settings.launches, 10u);
  EXPECT_EQ(settings.updated_from, "0.1.0");
  EXPECT_EQ(testing::read_file(folder / "settings.json"),
            "{\n  \"firstRun\": 5,\n  \"launches\": 10,\n  \"version\": \"0.2.0\",\n"
            "  \"updatedFrom\": \"0.1.0\"\n}");
}

TEST(SettingsFile, AFolderThatCannotBeMadeStillGivesTheCountedRecord) {
  testing::TempFolder folder;
  // A regular file stands where a parent folder is needed, so making "data" below it fails. The
  // caller still gets a usable record.
  testing::write_file(folder / "file", "not a folder");
  const Settings settings = load_settings(folder / "file" / "data", "0.2.0", kClock);
  EXPECT_EQ(settings.launches, 1u);
  EXPECT_EQ(settings.version, "0.2.0");
}

TEST(SettingsFile, BeforeNineteenSeventyTheFirstRunIsZero) {
  testing::TempFolder folder;
  // Cast straight to an unsigned 64-bit number, -5 would become 18446744073709551611; the result
  // must be 0 instead.
  const Settings settings = load_settings(folder.path(), "0.2.0", [] { return std::int64_t{-5}; });
  EXPECT_EQ(settings.first_run, 0u);
}

TEST(SettingsJson, KeysSortedUnlikeTheFile) {
  Settings settings;
  settings.first_run = 5;
  settings.launches = 1;
  settings.version = "0.2.0";
  settings.path = "/data/settings.json";
  // Here updatedFrom comes before version, while the file has them the other way round. The path
  // is left out of the JSON.
  EXPECT_EQ(settings_to_json(settings).dump(),
            R"({"firstRun":5,"launches":1,"updatedFrom":null,"version":"0.2.0"})");
}

}  // namespace
}  // namespace quorin::app
