// What the real application writes to its standard error as its window starts: the web engine's
// report of its start-up settings only when Qt's own logging rules ask for it.
#include <gtest/gtest.h>

#include <string>

#include "quorin_window.h"

namespace quorin::desktop_testing {
namespace {

using quorin::testing::FixtureServer;

struct RulesCase {
  const char* name;
  const char* rules;  // QT_LOGGING_RULES
  bool report;
};

class StartOutput : public ::testing::TestWithParam<RulesCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(session.ready()); }

  DesktopSession session;
  Desk desktop{session.display()};
  FixtureServer server;
};

TEST_P(StartOutput, TheEngineReportsItsSettingsOnlyWhenAskedFor) {
  const RulesCase& c = GetParam();
  QuorinWindow run = start_window(session, desktop, server, {}, {{"QT_LOGGING_RULES", c.rules}});
  ASSERT_TRUE(run.ready());
  // The engine writes its report as it starts, before either page loads.
  const std::string err = run.child.err();
  for (const char* line : {"GL Type:", "Init Parameters:"}) {
    EXPECT_EQ(err.find(line) != std::string::npos, c.report) << line << " in:\n" << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StartOutput,
    ::testing::Values(RulesCase{"none", "", false},
                      RulesCase{"asked_for", "qt.webenginecontext.info=true", true}),
    [](const auto& rules) { return std::string(rules.param.name); });

}  // namespace
}  // namespace quorin::desktop_testing
