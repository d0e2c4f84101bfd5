/*
 * Runs a table of argument lists through parse_command_line and compares the six resulting fields
 * with the expected row, then checks the conversion of wide strings to UTF-8 separately. The rows
 * fix how a value option takes the argument after it, what a repeat or a missing value does to an
 * earlier one, and how unknown names are passed over. They also separate the path options, which
 * keep raw bytes, from the text options, where bytes that are not UTF-8 count as absent.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorin::app {
namespace {

const std::string kNotUtf8 = "caf\xE9";  // Latin-1 "café": not valid UTF-8

// Rows fill these fields by position, so their order matters. An empty pair of braces means the
// option is absent, which differs from "", a value given as empty text.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> fixture;
  std::optional<std::string> automation;
  std::optional<std::string> report;
  std::optional<std::string> screenshot;
  std::optional<std::string> account;
  bool games;
};

// Returns the path's stored bytes without conversion, so a name that is not UTF-8 can be compared
// exactly.
std::optional<std::string> text_of(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->native();
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ReadsOptionsAsTheyStand) {
  const CommandLineCase& c = GetParam();
  const CommandLine line = parse_command_line(c.arguments);
  EXPECT_EQ(text_of(line.fixture), c.fixture);
  EXPECT_EQ(line.automation, c.automation);
  EXPECT_EQ(text_of(line.report), c.report);
  EXPECT_EQ(text_of(line.screenshot), c.screenshot);
  EXPECT_EQ(line.account, c.account);
  EXPECT_EQ(line.games, c.games);
}

// A value option takes the next argument even if it looks like an option: "--fixture --games"
// gives the folder "--games" and leaves games false. An unknown name takes nothing with it, so
// "--REPORT --games" still sets games.
const CommandLineCase kCases[] = {
    {"nothing", {}, {}, {}, {}, {}, {}, false},
    {"every_option",
     {"--fixture", "fx", "--automation", "about", "--report", "r.json", "--screenshot", "s.png",
      "--account", "acc-1", "--games"},
     "fx",
     "about",
     "r.json",
     "s.png",
     "acc-1",
     true},
    {"repeat_replaces", {"--report", "r1", "--report", "r2"}, {}, {}, "r2", {}, {}, false},
    {"repeat_in_last_place_clears", {"--report", "r1", "--report"}, {}, {}, {}, {}, {}, false},
    {"value_option_last", {"--games", "--account"}, {}, {}, {}, {}, {}, true},
    {"equals_form_is_unknown", {"--report=r1"}, {}, {}, {}, {}, {}, false},
    {"capitals_are_unknown_and_the_next_is_read_anew",
     {"--REPORT", "--games"},
     {},
     {},
     {},
     {},
     {},
     true},
    {"capitals_then_plain_value_is_skipped", {"--REPORT", "r1"}, {}, {}, {}, {}, {}, false},
    {"fixture_takes_games_as_its_folder",
     {"--fixture", "--games"},
     "--games",
     {},
     {},
     {},
     {},
     false},
    {"automation_takes_games_as_its_action",
     {"--automation", "--games"},
     {},
     "--games",
     {},
     {},
     {},
     false},
    {"games_twice", {"--games", "--games"}, {}, {}, {}, {}, {}, true},
    {"unknown_arguments_skipped",
     {"-g", "games", "--", "--verbose", "--games"},
     {},
     {},
     {},
     {},
     {},
     true},
    {"account_not_unicode_is_absent", {"--account", kNotUtf8}, {}, {}, {}, {}, {}, false},
    {"account_not_unicode_clears_earlier",
     {"--account", "a", "--account", kNotUtf8},
     {},
     {},
     {},
     {},
     {},
     false},
    {"automation_not_unicode_is_absent", {"--automation", kNotUtf8}, {}, {}, {}, {}, {}, false},
    {"fixture_keeps_raw_bytes", {"--fixture", kNotUtf8}, kNotUtf8, {}, {}, {}, {}, false},
    {"report_keeps_raw_bytes", {"--report", kNotUtf8}, {}, {}, kNotUtf8, {}, {}, false},
    {"non_unicode_name_consumes_only_itself", {kNotUtf8, "--games"}, {}, {}, {}, {}, {}, true},
    {"value_may_be_empty", {"--account", ""}, {}, {}, {}, {}, "", false},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UnicodeConversion, Utf16) {
  EXPECT_EQ(to_unicode(std::wstring(L"caf\u00e9")), std::optional<std::string>("caf\xC3\xA9"));
  // With a 16-bit wchar_t, 0xD800 is the first half of a surrogate pair, and without its second
  // half it has no UTF-8 form.
  if constexpr (sizeof(wchar_t) == 2) {
    EXPECT_EQ(to_unicode(std::wstring(1, static_cast<wchar_t>(0xD800))), std::nullopt);
  }
  EXPECT_EQ(to_unicode(std::wstring(1, static_cast<wchar_t>(0xDC00))), std::nullopt);
}

}  // namespace
}  // namespace quorin::app
