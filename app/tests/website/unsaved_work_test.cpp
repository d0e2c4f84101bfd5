// Whether the website holds unsaved work, asked of the fixture website's own leaving handlers
// through the real website tab.
#include "website/unsaved_work.h"

#include <gtest/gtest.h>

#include "testing/fixture_server.h"
#include "website/tab_app.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using namespace std::chrono_literals;
namespace site = quorin::website;

// Turns the three-way variant into JSON so that an answer can be returned from the tab session as
// a row. A refusal keeps its message, which lets the tests compare the exact wording. Clean and
// Unsaved are tested first, because std::get throws if the variant holds anything other than
// Refused.
json work_json(const site::UnsavedWork& work) {
  if (std::holds_alternative<site::unsaved_work::Clean>(work)) return "clean";
  if (std::holds_alternative<site::unsaved_work::Unsaved>(work)) return "unsaved";
  return {{"refused", std::get<site::unsaved_work::Refused>(work).message}};
}

// The probe on the page with these switches, once it loaded as far as `loaded` says.
json probe_page(TabSession& session, const std::string& query, bool wait_complete = true) {
  // Every call navigates the shared tab, so whatever a test asks next is asked of the page left
  // here.
  session.navigate(session.site("/quorin/" + query));
  const bool loaded = wait_complete
                          ? session.wait_page("/quorin/" + query)
                          : session.wait_until(
                                [&] {
                                  // The address is checked before readyState, since the page being
                                  // left would already pass the readyState test. Leaving "loading"
                                  // means only that the document is parsed, so ?slow=1 can be
                                  // probed before its load completes.
                                  return session.committed().ends_with("/quorin/" + query) &&
                                         session.eval("document.readyState") != "loading";
                                },
                                10s);
  // A failed load becomes an error row, which equals none of the expected answers and so fails its
  // own expectation.
  if (!loaded) return {{"error", "the page did not load: " + query}};
  return work_json(site::probe_unsaved_work(session.website(), session.tab()));
}

class UnsavedWorkProbe : public ::testing::Test {
 protected:
  TabAppOptions signed_in() const { return signed_in_at(server_); }

  FixtureServer server_;
};

TEST_F(UnsavedWorkProbe, TheLeavingHandlersOfThePageDecide) {
  // The rows are gathered inside the tab session and compared after it ends. Their order matters,
  // because several of them probe the page that the previous row loaded.
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    json rows;
    rows["none"] = probe_page(session, "");
    rows["prevent"] = probe_page(session, "?work=prevent");
    rows["return"] = probe_page(session, "?work=return");
    rows["returnValue"] = probe_page(session, "?work=returnValue");
    session.screenshot("unsaved-work-page");
    // Asked again, the page answers the same: nothing was sent, saved or left.
    rows["returnAgain"] = work_json(site::probe_unsaved_work(session.website(), session.tab()));
    // Still ends in ?work=returnValue, because neither probe of that page may navigate the tab.
    rows["stayed"] = session.committed();
    rows["noHost"] = probe_page(session, "?host=none");
    rows["lateHostEarly"] = probe_page(session, "?host=late");
    // Probes the ?host=late page again without navigating, once #app-host exists. The same page
    // thus goes from the loading refusal to clean. After 5 seconds without the element the row
    // holds a text that fails the comparison.
    rows["lateHostLater"] =
        session.wait_until(
            [&] { return session.eval("!!document.getElementById('app-host')") == true; }, 5s)
            ? work_json(site::probe_unsaved_work(session.website(), session.tab()))
            : json("no host came");
    rows["slow"] = probe_page(session, "?slow=1", false);
    session.screenshot("unsaved-work-still-loading");

    // Same port and path as the fixture website but another host name, so the tab's page does not
    // belong to this website and the probe is refused.
    auto localhost = site::new_website(
        "http://localhost:" + std::to_string(session.website().site.port()) + "/quorin/",
        std::nullopt, "/nowhere");
    rows["localhostWebsite"] = work_json(site::probe_unsaved_work(**localhost, session.tab()));
    session.navigate(session.site("/cdn-cgi/access/login"));
    if (!session.wait_page("/cdn-cgi/access/login")) return {{"error", "no sign-in page"}};
    rows["signInPage"] = work_json(site::probe_unsaved_work(session.website(), session.tab()));
    // Must come after the rows that need a page. The probe then has to report the closed tab as a
    // refusal.
    session.destroy_tab();
    rows["gone"] = work_json(site::probe_unsaved_work(session.website(), session.tab()));
    return rows;
  });
  // A missing "error" member yields the null default, so this passes only if no early return
  // reported an error.
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["none"], "clean");
  EXPECT_EQ(result["prevent"], "unsaved");
  EXPECT_EQ(result["return"], "unsaved") << "a handler that returns a text";
  EXPECT_EQ(result["returnValue"], "unsaved") << "a handler that sets returnValue";
  EXPECT_EQ(result["returnAgain"], "unsaved");
  EXPECT_TRUE(result["stayed"].get<std::string>().ends_with("/quorin/?work=returnValue"));
  const json loading = {{"refused", "The Quorin tab is still loading."}};
  EXPECT_EQ(result["noHost"], loading);
  EXPECT_EQ(result["lateHostEarly"], loading);
  EXPECT_EQ(result["lateHostLater"], "clean");
  EXPECT_EQ(result["slow"], loading);
  EXPECT_EQ(result["localhostWebsite"],
            json({{"refused", "The Quorin tab is not showing Quorin."}}));
  EXPECT_EQ(result["signInPage"], "clean");
  EXPECT_EQ(result["gone"],
            json({{"refused", "The Quorin tab could not be asked (The Quorin tab is closed.)."}}));
}

// Shares the fixture server and sign-in, but has a suite name of its own by which the slow case
// can be filtered.
class UnsavedWorkProbeSlowTest : public UnsavedWorkProbe {};

TEST_F(UnsavedWorkProbeSlowTest, AHandlerThatSpinsPastTheLimitGetsNoAnswer) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    return {{"busy", probe_page(session, "?work=busy")}};
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  // The reason in brackets is wrapped in the probe's own sentence. A timeout reads "did not
  // answer", while the closed tab above reads "could not be asked".
  EXPECT_EQ(result["busy"],
            json({{"refused", "The Quorin tab did not answer (The Quorin tab did not answer.)."}}));
}

}  // namespace
}  // namespace quorin::app::testing
