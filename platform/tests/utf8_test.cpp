/*
 * Checks utf16_length and is_utf8 against one table of texts, so that the two must agree: a text
 * has a length exactly when it is UTF-8. Each row carries its name, which also labels the test and
 * its failures, and the expected count of UTF-16 units.
 */
#include "quorin/platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorin::platform {
namespace {

struct LengthCase {
  const char* name;
  std::string text;
  // nullopt means refused; an empty text is accepted with 0.
  std::optional<std::size_t> units;
};

void PrintTo(const LengthCase& length_case, std::ostream* out) {
  *out << length_case.name;
}

class Utf16LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Utf16LengthTest, CountsCodeUnitsOrRefusesNonUtf8) {
  EXPECT_EQ(utf16_length(GetParam().text), GetParam().units);
  EXPECT_EQ(is_utf8(GetParam().text), GetParam().units.has_value());
}

// Code points above U+FFFF take two units. The last row would be 0x110000, one past the end of
// Unicode.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16LengthTest,
    ::testing::Values(LengthCase{"Empty", "", 0}, LengthCase{"Ascii", "token", 5},
                      LengthCase{"TwoByte", "\xC3\xA9", 1},
                      LengthCase{"ThreeByte", "\xE2\x82\xAC", 1},
                      LengthCase{"OutsideTheBmp", "\xF0\x9F\x98\x80", 2},
                      LengthCase{"StrayContinuation", "\x80", std::nullopt},
                      LengthCase{"Truncated", "\xE2\x82", std::nullopt},
                      LengthCase{"Overlong", "\xC0\xAF", std::nullopt},
                      LengthCase{"Surrogate", "\xED\xA0\x80", std::nullopt},
                      LengthCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quorin::platform
