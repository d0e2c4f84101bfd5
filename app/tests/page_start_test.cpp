// The page's start against the application double: the calls it makes, in order, and a first
// refresh that fails.
#include <gtest/gtest.h>

#include "framework/asset_scheme.h"
#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using Commands = std::vector<std::string>;

void start_order(PageSession& page) {
  page.app.snapshot.tab = "quorin";
  page.open();
  EXPECT_EQ(page.app.commands(), (Commands{"app_update_status", "games_status", "games_status"}))
      << "the last refresh is the sentinel's";
  EXPECT_FALSE(page.shown("games"));
  EXPECT_TRUE(page.shown("quorin-area"));

  page.app.snapshot.tab = "games";
  page.open();
  EXPECT_EQ(page.app.commands(), (Commands{"app_update_status", "games_status", "identity_check",
                                           "games_status", "games_status"}));
  EXPECT_TRUE(page.shown("games"));
  EXPECT_FALSE(page.shown("quorin-area"));
  EXPECT_EQ(page.eval("document.getElementById('tab-games').getAttribute('aria-selected')"),
            "true");
}

TEST(PageStart, AsksForTheUpdateStatusThenRefreshesAndChecksTheIdentityOnGames) {
  expect_page_session({}, start_order);
}

void rejected_first_refresh(PageSession& page) {
  page.app.answer("games_status", Reply::reject("The packs could not be read."));
  page.view.load(framework::asset_url("index.html"));
  ASSERT_TRUE(page.wait_for_call("games_status", 0));
  page.settle();  // a failed refresh leaves everything as it was
  EXPECT_EQ(page.element("stage-status"),
            (nlohmann::json{{"className", "stage-status bad"},
                            {"disabled", false},
                            {"hidden", false},
                            {"shown", false},
                            {"text", "The packs could not be read."}}));
  EXPECT_EQ(page.app.count("identity_check"), 0u);
}

TEST(PageStart, ARejectedFirstRefreshShowsItsText) {
  expect_page_session({}, rejected_first_refresh);
}

// A web view without the channel has no global object: its start fails like any other.
void start_without_the_application(PageSession& page) {
  page.view.load(framework::asset_url("index.html"));
  ASSERT_TRUE(page.wait_until(
      [&] { return page.element("stage-status")["className"] == "stage-status bad"; }));
  EXPECT_NE(page.text("stage-status"), "Loading…");
  EXPECT_TRUE(page.app.calls().empty());
}

TEST(PageStart, WithoutTheApplicationsGlobalObjectTheStartFails) {
  PageSessionOptions options;
  options.label = "elsewhere";
  expect_page_session(options, start_without_the_application);
}

}  // namespace
}  // namespace quorin::testing
