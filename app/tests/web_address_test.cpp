// The application's one URL parser: what the strict parser reads as absolute, what a web address
// asks more (a host, dot segments resolved), and the origin, authority and path it gives.
#include "framework/web_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorin::framework {
namespace {

// Rows with a refusal leave the last four fields empty, since the test returns before it reads
// them.
struct AddressCase {
  const char* text;
  bool strict;                         // parse_strict_url reads it
  std::optional<std::string> refusal;  // parse_absolute_address's, or none when it reads it
  std::string kept;                    // the web address as kept
  std::string origin;
  std::string authority;
  std::string path;
};

// The second row shows how the forms differ: the kept address has a lower-case host, its explicit
// :443 and /a/../b resolved to /b, the origin drops the default port, and the authority keeps it.
// Addresses without a host, such as mailto, give the origin "null" and the authority ":0".
const AddressCase kAddressCases[] = {
    {"https://quorin.example/quorin/", true, std::nullopt, "https://quorin.example/quorin/",
     "https://quorin.example", "quorin.example:443", "/quorin/"},
    {"https://Quorin.Example:443/a/../b?q=1#f", true, std::nullopt,
     "https://quorin.example:443/b?q=1#f", "https://quorin.example", "quorin.example:443", "/b"},
    {"http://127.0.0.1:8080/x", true, std::nullopt, "http://127.0.0.1:8080/x",
     "http://127.0.0.1:8080", "127.0.0.1:8080", "/x"},
    {"http://[::1]:81/", true, std::nullopt, "http://[::1]:81/", "http://[::1]:81", "[::1]:81",
     "/"},
    {"ws://h:80/", true, std::nullopt, "ws://h:80/", "ws://h", "h:80", "/"},
    {"wss://h/", true, std::nullopt, "wss://h/", "wss://h", "h:443", "/"},
    {"ftp://h:2121/f", true, std::nullopt, "ftp://h:2121/f", "ftp://h:2121", "h:2121", "/f"},
    {"mailto:player@example.test", true, std::nullopt, "mailto:player@example.test", "null", ":0",
     "player@example.test"},
    {"about:blank", true, std::nullopt, "about:blank", "null", ":0", "blank"},
    {"https://", true, "empty host"},
    {"http:///path", true, "empty host"},
    {"quorin", false, "relative URL without a base"},
    {"/quorin/games", false, "relative URL without a base"},
    {"", false, "invalid address"},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of AddressCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, StrictThenWebAddressWithItsOriginAuthorityAndPath) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(parse_strict_url(c.text).has_value(), c.strict);
  const auto address = parse_absolute_address(c.text);
  if (c.refusal) {
    // The assertion stops the row here if an address was read, because there would be no error to
    // compare below.
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error(), *c.refusal);
    return;
  }
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(address->toString().toStdString(), c.kept);
  EXPECT_EQ(address_origin(*address), c.origin);
  EXPECT_EQ(address_authority(*address), c.authority);
  EXPECT_EQ(address_path(*address), c.path);
}

// Makes one test of each table row; a new row needs no other change.
INSTANTIATE_TEST_SUITE_P(Table, WebAddress, ::testing::ValuesIn(kAddressCases));

// The reasons are not pinned word for word: they must be non-empty and reach the caller of
// parse_absolute_address unchanged. The texts have a blank in the host, a port above 65535 and an
// unclosed bracket.
TEST(WebAddressRefused, TextTheStrictParserCannotReadNamesItsReason) {
  for (const char* text : {"https://quo rin/", "https://host:99999/", "http://[::1/"}) {
    SCOPED_TRACE(text);
    const auto strict = parse_strict_url(text);
    ASSERT_FALSE(strict);
    EXPECT_FALSE(strict.error().empty());
    const auto address = parse_absolute_address(text);
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error(), strict.error());
  }
}

TEST(DefaultPorts, ThoseOfTheSchemesWithAnOrigin) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  // No default port exists here, which nullopt tells apart from a port number.
  EXPECT_EQ(default_port("mailto"), std::nullopt);
}

}  // namespace
}  // namespace quorin::framework
