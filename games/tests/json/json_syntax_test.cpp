/*
 * Checks which texts are accepted as one JSON value, and the message and position reported for
 * those that are not. A single table of cases is used twice: once to compare each result exactly,
 * and once to make sure that no wording of the underlying parser leaks into a message. Two further
 * tests look at the value itself, its key order and its handling of repeated keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quorin/games/json_reader.h"

namespace quorin::games {
namespace {

struct SyntaxCase {
  const char* name;
  // A std::string and not a const char*, because some cases hold a NUL byte in the text. Those
  // cases pass their length, as the constructor would otherwise stop at the NUL.
  std::string text;
  const char* error;  // nullptr: one valid JSON text
};

// Repeats open, puts a 1 in the middle and repeats close, so depth 2 with brackets gives "[[1]]".
// The depth counts repetitions, not levels: an open text such as "[{\"a\":" adds two levels each
// time.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Turns a case name into one that googletest accepts, so "utf-8 text" becomes "utf_8_text". Names
// that differ only in such characters would collide.
std::string syntax_case_name(const testing::TestParamInfo<SyntaxCase>& param) {
  std::string name = param.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class JsonSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxTest, FreeValuesAreReadStrictly) {
  auto read = read_json_value(GetParam().text);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(read) << read.error();
    return;
  }
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), GetParam().error);
}

// Columns count bytes from 1, and column 0 means that nothing has been read on that line, as when
// the text ends right after a line feed. The "127 mixed" case has 1 + 63 * 2 levels. In "128
// mixed" each repetition is 6 bytes and two levels, so level 128 is the brace at 63 * 6 + 2 = 380.
// A broken UTF-8 sequence is reported at the byte that breaks it: for the encoded surrogate that
// is its second byte, and for the cut sequence the quote that follows.
const SyntaxCase kSyntaxCases[] = {
    // One text, blanks around it only.
    {"blanks around", " \t\r\n{\"a\": [1, 2]} \r\n\t", nullptr},
    {"trailing text", R"({"a": 1} x)", "trailing characters at line 1 column 10"},
    {"second value", "{} {}", "trailing characters at line 1 column 4"},
    {"trailing number", "1 23", "trailing characters at line 1 column 3"},
    {"form feed after", "{}\f", "trailing characters at line 1 column 3"},
    // nlohmann stops at a NUL byte as if the text ended there.
    {"nul after", std::string("{} \0", 4), "trailing characters at line 1 column 4"},
    {"text after nul", std::string("7\0 8", 4), "trailing characters at line 1 column 2"},
    {"nul inside", std::string("[1\0]", 4), "expected `,` or `]` at line 1 column 3"},
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"blank only", "  \n ", "EOF while parsing a value at line 2 column 1"},
    // nlohmann would skip a byte-order mark; we refuse it.
    {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"broken byte order mark", "\xEF\xBB{}", "expected value at line 1 column 1"},
    // A comma before a closing bracket or brace.
    {"trailing comma in array", "[1, 2,]", "trailing comma at line 1 column 7"},
    {"trailing comma in object", "{\"a\": 1,\n}", "trailing comma at line 2 column 1"},
    {"trailing comma in skipped", R"({"x": [[1,]]})", "trailing comma at line 1 column 11"},
    // Nesting: 127 levels pass, 128 are refused, arrays and objects alike.
    {"127 arrays", nested(127, "[", "]"), nullptr},
    {"128 arrays", nested(128, "[", "]"), "recursion limit exceeded at line 1 column 128"},
    {"127 mixed", "[" + nested(63, "{\"a\":[", "]}") + "]", nullptr},
    {"128 mixed", nested(64, "[{\"a\":", "}]"), "recursion limit exceeded at line 1 column 380"},
    // Structure.
    {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"missing comma in object", R"({"a": 1 "b": 2})", "expected `,` or `}` at line 1 column 9"},
    {"key not a string", "{1: 2}", "key must be a string at line 1 column 2"},
    {"value missing", R"({"a": })", "expected value at line 1 column 7"},
    {"double comma", "[1,,2]", "expected value at line 1 column 4"},
    {"bad literal", "[tru]", "expected ident at line 1 column 5"},
    {"bare word", "[x]", "expected value at line 1 column 2"},
    {"single quotes", "['a']", "expected value at line 1 column 2"},
    {"comment", "[1] // no", "trailing characters at line 1 column 5"},
    {"leading zero", "[01]", "expected `,` or `]` at line 1 column 3"},
    {"bare minus", "[-]", "invalid number at line 1 column 3"},
    {"fraction without digits", "[1.]", "invalid number at line 1 column 4"},
    {"number overflow", "[1e400]", "number out of range at line 1 column 6"},
    // End of text inside a value.
    {"open object", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
    {"open array", "[1, [2]", "EOF while parsing a list at line 1 column 7"},
    {"open string", "{\"a", "EOF while parsing a string at line 1 column 3"},
    {"after colon", "{\"a\":\n", "EOF while parsing a value at line 2 column 0"},
    // Strings: valid UTF-8, no raw control characters, valid escapes.
    {"utf-8 text", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", nullptr},
    {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", nullptr},
    {"bad utf-8 byte", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"},
    {"overlong utf-8", "[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
    {"encoded surrogate", "[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 4"},
    {"cut utf-8", "[\"\xE2\x82\"]", "invalid unicode code point at line 1 column 5"},
    {"bad utf-8 in key", "{\"\xFF\": 1}", "invalid unicode code point at line 1 column 3"},
    {"raw line feed", "[\"a\nb\"]",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"bad escape", R"(["\x"])", "invalid escape at line 1 column 4"},
    {"bad hex escape", R"(["\u12g4"])", "invalid escape at line 1 column 7"},
    {"lone leading surrogate", R"(["\ud800x"])",
     "lone leading surrogate in hex escape at line 1 column 9"},
    {"lone trailing surrogate", R"(["\udc00"])",
     "lone trailing surrogate in hex escape at line 1 column 8"},
    // Outside strings, a byte that is not JSON.
    {"bad byte", "[\xFF]", "expected value at line 1 column 2"},
};
INSTANTIATE_TEST_SUITE_P(Cases, JsonSyntaxTest, testing::ValuesIn(kSyntaxCases), syntax_case_name);

TEST(JsonValueTest, ReadsFreeValuesWithSortedKeys) {
  // The keys are given as b before a and z before y, and come out sorted at both levels.
  // 18446744073709551615 is the largest u64 and must stay an exact integer.
  auto read = read_json_value(
      R"({"b": [true, null, -3, 2.5], "a": {"z": "é", "y": 18446744073709551615}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"a":{"y":18446744073709551615,"z":"é"},"b":[true,null,-3,2.5]})");
}

// Free values differ here from typed records, which refuse a repeated member. The later value
// replaces the earlier one whole, even when its type is different.
TEST(JsonValueTest, RepeatedKeyKeepsTheLastValue) {
  auto read = read_json_value(R"({"account": "a", "account": {"id": 2}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"account":{"id":2}})");
}

// Goes over the whole table in one test, so a case added there is covered here too. The phrases
// are ones that nlohmann puts in its exception texts.
TEST(JsonValueTest, NoParserTextInAnyMessage) {
  for (const SyntaxCase& each : kSyntaxCases) {
    auto read = read_json_value(each.text);
    // Valid texts have no message to look at.
    if (read) continue;
    EXPECT_EQ(read.error().find("[json.exception"), std::string::npos) << each.name;
    EXPECT_EQ(read.error().find("syntax error"), std::string::npos) << each.name;
    EXPECT_EQ(read.error().find("parse error"), std::string::npos) << each.name;
    EXPECT_EQ(read.error().find("last read"), std::string::npos) << each.name;
  }
}

}  // namespace
}  // namespace quorin::games
