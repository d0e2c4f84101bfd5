/*
 * Checks how JSON text is read into C++ structs, and the exact message and position given when it
 * does not fit. Each struct has a json_record_spec overload that lists its members in order, and
 * read_json_record uses that list for the object form, the array form and the error texts. The
 * tests read small texts through these specs and compare either the filled struct or the whole
 * message. Tables of cases drive the checks on errors and on integers.
 */
#include "quorin/games/json_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorin/games/json_reader.h"

namespace quorin::games {
namespace {

// A record that refuses unknown members, like a signed manifest.
struct Strict {
  // Required: a text without it, or with null in its place, is refused.
  std::uint32_t format = 0;
  std::string game;
  // Being optional is enough to let the member be absent or null, with no FieldPresence in the
  // spec; both read as nullopt.
  std::optional<std::string> label;
};
// The order of the fields matters. It is the order of the values in the array form, the order in
// which missing members are reported, and the order of the names in the "expected one of" list.
// The first argument is the name that messages show after "struct".
auto json_record_spec(JsonTag<Strict>) {
  return json_record<Strict>(
      "Strict", UnknownFields::kRefuse, json_field("format", &Strict::format),
      json_field("game", &Strict::game), json_field("label", &Strict::label));
}

struct Entry {
  std::uint64_t at = 0;
  std::optional<std::uint64_t> version;
  std::string outcome;
};
auto json_record_spec(JsonTag<Entry>) {
  return json_record<Entry>("Entry", UnknownFields::kSkip, json_field("at", &Entry::at),
                            json_field("version", &Entry::version),
                            json_field("outcome", &Entry::outcome));
}

// A lenient record with a defaulted list and nested records, like a state file.
struct Log {
  std::optional<std::uint64_t> current;
  std::vector<Entry> history;
  std::string adapter = "none";
};
// kDefaulted is needed for members that are not optional but may be absent; they then keep the
// value from the struct's own initializer. The text "{}" therefore gives a complete Log.
auto json_record_spec(JsonTag<Log>) {
  return json_record<Log>("Log", UnknownFields::kSkip, json_field("current", &Log::current),
                          json_field("history", &Log::history, FieldPresence::kDefaulted),
                          json_field("adapter", &Log::adapter, FieldPresence::kDefaulted));
}

// Covers the member types that the other records lack: a fixed-length array, a boolean and a
// 16-bit integer.
struct Point {
  std::array<double, 3> position{};
  std::optional<bool> saved;
  std::uint16_t port = 0;
};
auto json_record_spec(JsonTag<Point>) {
  return json_record<Point>("Point", UnknownFields::kSkip, json_field("position", &Point::position),
                            json_field("saved", &Point::saved), json_field("port", &Point::port));
}

TEST(JsonRecordTest, ReadsEveryMemberType) {
  // The second history item uses the array form inside an object, so 2, 3 and "switched" fill at,
  // version and outcome in declared order.
  auto log = read_json_record<Log>(
      R"({"current": 7, "history": [{"at": 1, "version": null, "outcome": "installed"},)"
      R"( [2, 3, "switched"]], "adapter": "gpu"})");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->current, 7u);
  ASSERT_EQ(log->history.size(), 2u);
  EXPECT_EQ(log->history[0].at, 1u);
  EXPECT_EQ(log->history[0].version, std::nullopt);
  EXPECT_EQ(log->history[1].version, 3u);
  EXPECT_EQ(log->history[1].outcome, "switched");
  EXPECT_EQ(log->adapter, "gpu");

  // An integer such as -2 and an exponent form such as 3e2 are both fine for a double, and 65535
  // is the largest u16.
  auto point =
      read_json_record<Point>(R"({"position": [0.5, -2, 3e2], "saved": true, "port": 65535})");
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(point->position, (std::array<double, 3>{0.5, -2.0, 300.0}));
  EXPECT_EQ(point->saved, true);
  EXPECT_EQ(point->port, 65535);
}

TEST(JsonRecordTest, AbsentOrNullOptionalsAndDefaults) {
  auto log = read_json_record<Log>("{}");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->current, std::nullopt);
  EXPECT_TRUE(log->history.empty());
  EXPECT_EQ(log->adapter, "none");  // the struct's own default

  auto nulls = read_json_record<Strict>(R"({"format": 1, "game": "room", "label": null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->label, std::nullopt);

  // A defaulted member may be absent, but null is still the wrong type.
  auto null_default = read_json_record<Log>(R"({"adapter": null})");
  ASSERT_FALSE(null_default);
  EXPECT_EQ(null_default.error(), "invalid type: null, expected a string at line 1 column 16");
}

// One refused text with its full message. The name must stay distinct after case_name has changed
// it, since googletest does not accept two equal test names in a suite.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class StrictErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(StrictErrorTest, ReportsTheFirstProblemAtItsPlace) {
  auto read = read_json_record<Strict>(GetParam().text);
  ASSERT_FALSE(read) << GetParam().name;
  EXPECT_EQ(read.error(), GetParam().error) << GetParam().name;
}

// Columns start at 1. In the duplicate case the second key takes columns 15 to 22, so its closing
// quote gives 22. A value of the wrong type is read to its end before it is reported: the map for
// u32 opens at column 12 but the message points to its closing brace at 24. An array that is too
// long is likewise counted to the end, and its last object counts as one element.
const ErrorCase kStrictErrors[] = {
    // Duplicate and unknown members: at the closing quote of the key.
    {"duplicate", R"({"format": 1, "format": 2})", "duplicate field `format` at line 1 column 22"},
    {"unknown", R"({"format": 1, "notes": 2, "game": "room"})",
     "unknown field `notes`, expected one of `format`, `game`, `label` at line 1 column 21"},
    // Judged as read: the unknown member comes before the missing one.
    {"unknown before missing", R"({"Format": 1})",
     "unknown field `Format`, expected one of `format`, `game`, `label` at line 1 column 9"},
    // Missing members: at the record's closing brace, first in declared order.
    {"missing", "{\n  \"label\": \"x\"\n}", "missing field `format` at line 3 column 1"},
    {"missing second", R"({"format": 1})", "missing field `game` at line 1 column 13"},
    // Array form: exactly as many members as declared, judged at the closing bracket.
    {"array too short", R"([1, "room"])",
     "invalid length 2, expected struct Strict with 3 elements at line 1 column 11"},
    {"array too long", R"([1, "room", null, {"x": [1]}])",
     "invalid length 4, expected struct Strict with 3 elements at line 1 column 29"},
    // Wrong types: at the last byte of the offending value.
    {"string for u32", R"({"format": "1"})",
     "invalid type: string \"1\", expected u32 at line 1 column 14"},
    {"map for u32", R"({"format": {"a": [1, 2]}})",
     "invalid type: map, expected u32 at line 1 column 24"},
    {"null required", R"({"format": null})",
     "invalid type: null, expected u32 at line 1 column 15"},
    {"number for string", R"({"format": 1, "game": 12})",
     "invalid type: integer `12`, expected a string at line 1 column 24"},
    {"root not a record", R"("room")",
     "invalid type: string \"room\", expected struct Strict at line 1 column 6"},
    {"root list of maps", R"([[1]])", "invalid type: sequence, expected u32 at line 1 column 4"},
};
// googletest takes only letters, digits and underscores in a parameter name, so "string for u32"
// becomes "string_for_u32".
std::string case_name(const testing::TestParamInfo<ErrorCase>& param) {
  std::string name = param.param.name;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
INSTANTIATE_TEST_SUITE_P(Cases, StrictErrorTest, testing::ValuesIn(kStrictErrors), case_name);

TEST(JsonRecordTest, UnknownMembersSkippedWhateverTheirValue) {
  // The skipped values hide nested lists and a null, and the reader must still find its place
  // after them. The version is absent as well, which its optional type allows.
  auto entry = read_json_record<Entry>(
      R"({"extra": {"deep": [1, {"x": null}]}, "at": 5, "outcome": "ok", "more": "x"})");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->at, 5u);
  EXPECT_EQ(entry->outcome, "ok");
}

TEST(JsonRecordTest, NestingLimitHoldsInsideSkippedMembers) {
  // Puts the brackets in an unknown member, so the limit is tested where no value is kept.
  auto nested = [](int depth) {
    return R"({"at": 1, "outcome": "", "skipped": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The record itself is the first level.
  EXPECT_TRUE(read_json_record<Entry>(nested(126)));
  // The text before the brackets is 36 bytes long, so 127 of them fill columns 37 to 163. With the
  // record as level 1, the last bracket opens level 128 and is the one refused; 126 brackets stop
  // at level 127 and pass.
  auto deep = read_json_record<Entry>(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 163");
}

TEST(JsonRecordTest, AcceptsTheArrayForm) {
  auto strict = read_json_record<Strict>(R"([1, "room", "First"])");
  ASSERT_TRUE(strict) << strict.error();
  EXPECT_EQ(strict->format, 1u);
  EXPECT_EQ(strict->game, "room");
  EXPECT_EQ(strict->label, "First");
}

// The value is raw JSON text, placed so that it starts at column 8; a message's column is thus 7
// plus the length of the value, as in 7 + 3 = 10 for "1.0".
struct IntegerCase {
  const char* value;
  const char* error;  // nullptr: accepted
};

class UnsignedIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(UnsignedIntegerTest, TakesJsonIntegersOnly) {
  const std::string text = std::string(R"({"at": )") + GetParam().value + R"(, "outcome": ""})";
  auto read = read_json_record<Entry>(text);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(read) << read.error();
    return;
  }
  ASSERT_FALSE(read) << GetParam().value;
  EXPECT_EQ(read.error(), GetParam().error);
}

// The wording depends on how the number is classed. A fraction, an exponent, "-0" and anything
// above 2^64 - 1 count as floating point and give "invalid type", even where the value is whole.
// "-1" is an integer outside the range and gives "invalid value".
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedIntegerTest,
    testing::Values(
        IntegerCase{"0", nullptr}, IntegerCase{"18446744073709551615", nullptr},
        IntegerCase{"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 10"},
        IntegerCase{"1e0", "invalid type: floating point `1e0`, expected u64 at line 1 column 10"},
        IntegerCase{"-0", "invalid type: floating point `-0`, expected u64 at line 1 column 9"},
        IntegerCase{"18446744073709551616",
                    "invalid type: floating point `18446744073709551616`, expected u64 at line 1 "
                    "column 27"},
        IntegerCase{"-1", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        IntegerCase{"true", "invalid type: boolean `true`, expected u64 at line 1 column 11"}));

TEST(JsonRecordTest, NarrowIntegersKeepTheirRange) {
  // 4294967296 is 2^32, one more than a u32 can hold. It must be refused, not wrapped to 0.
  auto strict = read_json_record<Strict>(R"({"format": 4294967296, "game": ""})");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 21");
  auto point = read_json_record<Point>(R"({"position": [1, 2, 3], "port": 65536})");
  ASSERT_FALSE(point);
  EXPECT_EQ(point.error(), "invalid value: integer `65536`, expected u16 at line 1 column 37");
}

// Both lengths are judged at the closing bracket, so the message for four numbers says 4 and does
// not stop at the first one too many.
TEST(JsonRecordTest, FixedArraysHoldExactlyTheirLength) {
  auto short_position = read_json_record<Point>(R"({"position": [1, 2], "port": 1})");
  ASSERT_FALSE(short_position);
  EXPECT_EQ(short_position.error(),
            "invalid length 2, expected an array of length 3 at line 1 column 19");
  auto long_position = read_json_record<Point>(R"({"position": [1, 2, 3, 4], "port": 1})");
  ASSERT_FALSE(long_position);
  EXPECT_EQ(long_position.error(),
            "invalid length 4, expected an array of length 3 at line 1 column 25");
}

TEST(JsonRecordTest, PositionsCountLinesAndBytes) {
  // Columns count bytes: "é" is two.
  auto read = read_json_record<Strict>("{\n  \"game\": \"é\",\n  \"format\": \"x\"\n}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid type: string \"x\", expected u32 at line 3 column 15");
  auto crlf = read_json_record<Strict>("{\r\n\"format\": 1,\r\n\"format\": 1}");
  ASSERT_FALSE(crlf);
  EXPECT_EQ(crlf.error(), "duplicate field `format` at line 3 column 8");
}

TEST(JsonRecordTest, ReadsPlainTypedValues) {
  // The same entry point reads lists and numbers that have no spec of their own, with blanks
  // allowed around them.
  auto list = read_json_record<std::vector<std::uint64_t>>("[1, 2, 3]");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<std::uint64_t>{1, 2, 3}));
  auto number = read_json_record<std::uint64_t>(" 42 \r\n");
  ASSERT_TRUE(number) << number.error();
  EXPECT_EQ(*number, 42u);
}

}  // namespace
}  // namespace quorin::games
