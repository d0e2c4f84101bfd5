// What the opener hands to the system: any text that Qt's strict parser reads as an absolute
// address, also those that the website's and the updater's addresses refuse (an empty host).
// An opener without an application tells an accepted address by its other refusal.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/services.h"

namespace quorin::framework {
namespace {

constexpr char kNotAttached[] = "the opener is not attached to an application";

struct OpenCase {
  const char* text;
  bool accepted;
};

const OpenCase kOpenCases[] = {
    {"https://quorin.example/quorin/", true},
    {"http://127.0.0.1:8080/x?y=1#z", true},
    {"https://quorin.example/a/../b", true},
    {"https://", true},
    {"http:///path", true},
    {"mailto:player@example.test", true},
    {"about:blank", true},
    {"data:text/html,x", true},
    {"file:///tmp/x", true},
    {"", false},
    {"quorin", false},
    {"/quorin/games", false},
    {"//quorin.example/x", false},
    {"https://quo rin/", false},
    {"https://host:99999/", false},
    {"http://[::1/", false},
    {"data:text/html,<p>x</p>", false},
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class OpenerAddress : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenerAddress, AcceptsWhatTheStrictParserReadsAsAbsolute) {
  const OpenCase& c = GetParam();
  const Opener opener;
  const auto opened = opener.open_url(c.text);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), c.accepted ? std::string(kNotAttached)
                                       : "not an absolute address: " + std::string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenerAddress, testing::ValuesIn(kOpenCases));

}  // namespace
}  // namespace quorin::framework
