// What the opener hands to the system: any text that Qt's strict parser reads as an absolute
// address, also those that the website's and the updater's addresses refuse (an empty host),
// handed over as it was written, dot segments and all. An opener without an application tells an
// accepted address by its other refusal; an attached one, in a child process whose handlers of
// the system's schemes only note what they are handed, shows what reaches the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "framework/services.h"
#include "testing/headless_checks.h"
#include "testing/opened_addresses.h"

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

class OpenerAddress : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenerAddress, AcceptsWhatTheStrictParserReadsAsAbsolute) {
  const OpenCase& c = GetParam();
  const Opener opener;
  const auto opened = opener.open_url(c.text);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), c.accepted ? std::string(kNotAttached)
                                       : "not an absolute address: " + std::string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenerAddress, ::testing::ValuesIn(kOpenCases));

// The child's stand-in for the system, made in its setup.
quorin::testing::OpenedAddresses* handed_addresses = nullptr;

class AttachedOpener : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AttachedOpener, HandsEachAcceptedAddressToTheSystemAsItWasWritten) {
  const auto stand_in_for_the_system = [](const AppHandle&) {
    handed_addresses =
        new quorin::testing::OpenedAddresses({"https", "http", "mailto", "about", "data", "file"});
  };
  const auto open_every_case = [](const AppHandle& app) {
    std::vector<std::string> failed;
    Opener opener;
    opener.attach(app);
    std::vector<std::string> expected;
    for (const OpenCase& c : kOpenCases) {
      if (opener.open_url(c.text).has_value() != c.accepted) {
        failed.push_back(std::string("accepted: ") + c.text);
      }
      if (c.accepted) expected.emplace_back(c.text);
    }
    // The main thread runs what is posted in order: once this has run, so have the opener's.
    std::promise<void> handed;
    app.run_on_main_thread([&handed] { handed.set_value(); });
    handed.get_future().wait();
    const std::vector<std::string> got = handed_addresses->take();
    for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
      const std::string wanted = i < expected.size() ? expected[i] : "nothing";
      const std::string came = i < got.size() ? got[i] : "nothing";
      if (came != wanted) failed.push_back(wanted + " handed as " + came);
    }
    return failed;
  };
  EXPECT_EXIT(quorin::testing::run_checks(open_every_case, stand_in_for_the_system),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorin::framework
