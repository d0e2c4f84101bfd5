/*
 * Checks that version text is parsed, printed back, ordered by precedence and refused when
 * malformed.
 */
#include "framework/semantic_version.h"

#include <gtest/gtest.h>

namespace quorin::framework {
namespace {

SemanticVersion parsed(const char* text) {
  auto version = SemanticVersion::parse(text);
  EXPECT_TRUE(version.has_value()) << text;
  // The failed expectation above does not stop the test, so a default version is returned instead
  // of dereferencing an empty result.
  return version.has_value() ? *version : SemanticVersion{};
}

TEST(SemanticVersion, ParsesTheParts) {
  const SemanticVersion version = parsed("0.2.0");
  EXPECT_EQ(version.major, 0u);
  EXPECT_EQ(version.minor, 2u);
  EXPECT_EQ(version.patch, 0u);
  EXPECT_TRUE(version.pre_release.empty());
  EXPECT_EQ(parsed("1.2.3-beta.1+build.7").to_string(), "1.2.3-beta.1+build.7");
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Only neighbours are compared. beta.2 before beta.11 shows that numeric parts are compared as
  // numbers, not as text.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(parsed(ascending[i]), parsed(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata is kept for printing but ignored when comparing.
  EXPECT_EQ(parsed("1.0.0+a"), parsed("1.0.0+b"));
}

TEST(SemanticVersion, RefusesMalformedText) {
  // The last text is 2^64, one more than an unsigned 64-bit number can hold.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                           "a.b.c", "1.0.0-be ta", "-1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quorin::framework
