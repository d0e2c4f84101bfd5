// Reading the release feed: which release is offered, and every refusal of a feed.
#include "updates/updater/release_feed.h"

#include <gtest/gtest.h>

#include <string>

namespace quorin::updates {
namespace {

// Feeds JSON text to read_release_feed and checks which release comes back, or which exact error.
// The helpers build a well-formed feed and the rules of a linux-x86_64 computer running 0.2.0, so
// a case need only vary the part it is about. A result has two layers: an error means the feed was
// refused, while a success holding no release means there is nothing to offer. The last test also
// calls check_installer_address directly, for addresses no feed here carries.
constexpr char kEntry[] = R"({"url": "https://127.0.0.1:9/i", "signature": "c2ln"})";

// The version goes in unescaped. The rest lands after the closed platforms object but still inside
// the outer one, so it has to bring its own leading comma, as in , "pad": "x".
std::string feed(const std::string& version, const std::string& rest = "") {
  return R"({"version": ")" + version +
         R"(", "notes": "Faster rooms.", "pub_date": )"
         R"("2025-01-31T12:00:00Z", "platforms": {"linux-x86_64": )" +
         std::string(kEntry) + "}" + rest + "}";
}

FeedRules rules(bool local_only = true) {
  FeedRules made;
  made.current = *framework::SemanticVersion::parse("0.2.0");
  made.platform = "linux-x86_64";
  made.local_installers_only = local_only;
  return made;
}

// Leading v's are dropped and build metadata is kept in the offered version, yet metadata does not
// count in the comparison: 0.2.0+other is no newer than 0.2.0.
TEST(ReleaseFeed, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    std::string body;
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {feed("0.3.0"), "0.3.0"},
      {feed("v0.3.0"), "0.3.0"},
      {feed("vv0.3.0+build.7"), "0.3.0+build.7"},
      {feed("0.2.0"), std::nullopt},
      {feed("0.2.0+other"), std::nullopt},
      {feed("0.1.9"), std::nullopt},
      {feed("0.2.0-rc.1"), std::nullopt},  // a pre-release of the running version is older
      {feed("0.3.0-beta.1"), "0.3.0-beta.1"},
  };
  for (const Case& c : cases) {
    const auto read = read_release_feed(c.body, rules());
    ASSERT_TRUE(read) << c.body << ": " << read.error().text;
    EXPECT_EQ(read->has_value(), c.offered.has_value()) << c.body;
    // The expectation above does not stop the test, so both sides are checked before either is
    // dereferenced.
    if (*read && c.offered) {
      EXPECT_EQ((*read)->version, *c.offered);
    }
  }
}

TEST(ReleaseFeed, ReadsTheEntryOfThisComputerOrTheFallback) {
  auto offered = read_release_feed(feed("0.3.0"), rules());
  ASSERT_TRUE(offered && *offered);
  // The date arrives as Unix seconds: 2025-01-31T12:00:00Z is 1738324800.
  EXPECT_EQ(**offered, (OfferedRelease{"0.3.0", "Faster rooms.", 1738324800,
                                       "https://127.0.0.1:9/i", "c2ln"}));

  // The only platform entry is for another system and its address ends in /i, so reading /f shows
  // that the top-level url was used.
  const std::string fallback = R"({"version": "0.3.0", "url": "https://127.0.0.1:9/f",)"
                               R"( "signature": "Zg==", "platforms": {"windows-x86_64": )" +
                               std::string(kEntry) + "}}";
  offered = read_release_feed(fallback, rules());
  ASSERT_TRUE(offered && *offered) << offered.error().text;
  EXPECT_EQ((*offered)->url, "https://127.0.0.1:9/f");
  EXPECT_EQ((*offered)->notes, std::nullopt);
  EXPECT_EQ((*offered)->date, std::nullopt);
}

TEST(ReleaseFeed, RefusesWhatIsNotAUsableFeed) {
  struct Case {
    const char* name;
    std::string body;
    FeedRules rules;
    std::string text;
  };
  // Each body is meant to break one rule. The missing version is reported at column 14, the
  // closing brace; 2025 has no 29 February; the padding alone fills 1 MiB, so the JSON around it
  // exceeds the limit.
  const Case cases[] = {
      {"no entry",
       R"({"version": "0.3.0", "platforms": {"windows-x86_64": )" + std::string(kEntry) + "}}",
       rules(), "the release feed has no entry for linux-x86_64"},
      {"not JSON", "<html>", rules(),
       "the release feed is not valid: expected value at line 1 column 1"},
      {"no version", R"({"notes": "x"})", rules(),
       "the release feed is not valid: missing field `version` at line 1 column 14"},
      {"bad version", feed("three"), rules(),
       "the release feed's version three is not a semantic version: expected major.minor.patch"},
      {"bad date",
       R"({"version": "0.3.0", "pub_date": "2025-02-29T00:00:00Z", "url": "https://127.0.0.1/i",)"
       R"( "signature": "c2ln"})",
       rules(), "the release feed's pub_date 2025-02-29T00:00:00Z is not an RFC 3339 date-time"},
      {"oversize",
       feed("0.3.0", std::string(", \"pad\": \"") + std::string(1024 * 1024, 'x') + "\""), rules(),
       "the release feed is larger than 1 MiB"},
      {"http installer",
       R"({"version": "0.3.0", "url": "http://127.0.0.1/i", "signature": "c2ln"})", rules(false),
       "the installer address is not an absolute https address: http://127.0.0.1/i"},
      {"relative installer", R"({"version": "0.3.0", "url": "/i", "signature": "c2ln"})",
       rules(false), "the installer address is not an absolute https address: /i"},
      {"elsewhere in fixture mode",
       R"({"version": "0.3.0", "url": "https://example.com/i", "signature": "c2ln"})", rules(true),
       "the installer address is not an absolute https address on this computer: "
       "https://example.com/i"},
  };
  for (const Case& c : cases) {
    const auto read = read_release_feed(c.body, c.rules);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, UpdaterErrorKind::other) << c.name;
    EXPECT_EQ(read.error().text, c.text) << c.name;
  }
  // Service mode takes an installer from anywhere on https.
  EXPECT_TRUE(check_installer_address("https://downloads.example/quorin", false));
  // No user-info at all, not even an empty user or a password alone.
  for (const char* address :
       {"https://user@127.0.0.1:8443/i", "https://@127.0.0.1:8443/i",
        "https://:secret@127.0.0.1:8443/i", "https://;auth=x@127.0.0.1:8443/i"}) {
    for (const bool local : {false, true}) {
      const auto checked = check_installer_address(address, local);
      EXPECT_FALSE(checked) << address << (local ? " (fixture mode)" : "");
    }
  }
}

}  // namespace
}  // namespace quorin::updates
