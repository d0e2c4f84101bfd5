/*
 * Checks how the update settings are made from text: which feed addresses are accepted, what a
 * compiled-in address means when it is empty or absent, which edition an identifier gives, and
 * what the page is told about the feed. An address is first parsed and then its path is checked,
 * so the two kinds of refusal have different messages. The last test takes an accepted address on
 * into the settings and the first status.
 */
#include "updates/update_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorin::updates {
namespace {

constexpr char kMustEnd[] = "The update address must end in /latest.json.";

struct AddressCase {
  const char* text;
  std::optional<std::string> accepted;  // the address as kept, or none
  std::optional<std::string> message;   // the exact refusal, or none to check the prefix only
};

// Only the path counts, and it is compared after ".." is resolved: "/updates/../latest.json" is
// kept as "/latest.json". A query or a fragment may follow it, but "/feed?file=/latest.json" is
// refused, as its path is "/feed". Letter case matters.
const AddressCase kAddressCases[] = {
    {"https://quorin.example/downloads/quorin/windows/latest.json",
     "https://quorin.example/downloads/quorin/windows/latest.json", std::nullopt},
    {"https://127.0.0.1:8443/latest.json?channel=beta",
     "https://127.0.0.1:8443/latest.json?channel=beta", std::nullopt},
    {"https://127.0.0.1:8443/latest.json#top", "https://127.0.0.1:8443/latest.json#top",
     std::nullopt},
    {"https://quorin.example/updates/../latest.json", "https://quorin.example/latest.json",
     std::nullopt},
    {"https://quorin.example/latest.json/", std::nullopt, kMustEnd},
    {"https://quorin.example/LATEST.JSON", std::nullopt, kMustEnd},
    {"https://quorin.example/xlatest.json", std::nullopt, kMustEnd},
    {"https://quorin.example/latest.json.bak", std::nullopt, kMustEnd},
    {"https://quorin.example/", std::nullopt, kMustEnd},
    {"https://quorin.example/feed?file=/latest.json", std::nullopt, kMustEnd},
};

// GoogleTest finds this by its name and shows the address in a failure instead of the raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.text;
}

class UpdateAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UpdateAddress, AcceptsOnlyAPathEndingInLatestJson) {
  const AddressCase& c = GetParam();
  auto address = check_update_address(c.text);
  if (c.accepted) {
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->toString().toStdString(), *c.accepted);
  } else {
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error(), *c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateAddress, ::testing::ValuesIn(kAddressCases));

TEST(UpdateAddressParse, TextThatIsNoAbsoluteAddressNamesTheParser) {
  // A bare name, a path without a host, a space in the host and a port above 65535 all fail in the
  // parser, before the path is looked at.
  for (const char* text : {"latest.json", "/downloads/latest.json", "https://exa mple/latest.json",
                           "https://host:99999/latest.json"}) {
    SCOPED_TRACE(text);
    auto address = check_update_address(text);
    ASSERT_FALSE(address);
    EXPECT_TRUE(address.error().starts_with("update address: ")) << address.error();
    // Something must follow the prefix, so that the message gives a reason.
    EXPECT_GT(address.error().size(), std::string("update address: ").size());
  }
  EXPECT_EQ(check_update_address("latest.json").error(),
            "update address: relative URL without a base");
}

TEST(CompiledFeedAddress, EmptyOrAbsentMeansNoFeed) {
  // Two layers: the outer result says whether the text was acceptable, the inner one whether there
  // is a feed. No feed is a success with nothing inside, while a bad address is an error.
  auto absent = compiled_feed_address(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto empty = compiled_feed_address(std::string());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  auto good = compiled_feed_address(std::string("https://quorin.example/latest.json"));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->has_value());
  EXPECT_EQ(compiled_feed_address(std::string("https://quorin.example/feed")).error(), kMustEnd);
}

TEST(Edition, BetaOnlyForAnExactTrailingDotBeta) {
  // The dot is part of the ending, so "beta" alone is stable while ".beta" is beta.
  const std::pair<const char*, const char*> cases[] = {
      {"com.tessaly.quorin", "stable"},
      {"com.tessaly.quorin.beta", "beta"},
      {"com.tessaly.quorin.BETA", "stable"},
      {"com.tessaly.quorin.beta1", "stable"},
      {"beta", "stable"},
      {".beta", "beta"},
      {"", "stable"},
  };
  for (const auto& [identifier, edition] : cases) {
    EXPECT_EQ(edition_for_identifier(identifier), edition) << identifier;
  }
}

TEST(UpdatesJson, BothForms) {
  auto none = new_update_settings(std::nullopt, std::string("PEM"), "stable", "0.2.0");
  EXPECT_EQ(update_settings_json(none.settings).dump(), R"({"configured":false})");
  EXPECT_FALSE(none.settings.certificate);  // kept only with a feed
  EXPECT_FALSE(none.status.configured);
  EXPECT_FALSE(none.status.fixture);

  const QUrl feed = check_update_address("https://127.0.0.1:9/latest.json").value();
  // The same feed is used with and without a certificate: the certificate alone makes it a
  // fixture.
  auto fixture = new_update_settings(feed, std::string("PEM"), "beta", "0.2.0");
  EXPECT_EQ(update_settings_json(fixture.settings).dump(), R"({"configured":true,"fixture":true})");
  EXPECT_TRUE(fixture.status.configured);
  EXPECT_TRUE(fixture.status.fixture);
  EXPECT_EQ(fixture.status.edition, "beta");

  auto service = new_update_settings(feed, std::nullopt, "stable", "0.2.0");
  EXPECT_EQ(update_settings_json(service.settings).dump(),
            R"({"configured":true,"fixture":false})");
}

}  // namespace
}  // namespace quorin::updates
