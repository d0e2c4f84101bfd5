// The scripts in the website tab, in the real web engine against the fixture website: the
// request and its collection, what the page can see of them, and every way an exchange fails.
#include "website/tab_scripts.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fixture_server.h"
#include "website/tab_app.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using namespace std::chrono_literals;
namespace site = quorin::website;

// Gives the outcome of an exchange a form that can be written to the result file: the answer
// itself, a plain string for the two failures that carry no text, or {"failed": message}. The last
// branch takes the remaining failure types, so a type without a `message` does not compile.
json outcome_json(const site::TabOutcome& outcome) {
  if (outcome) return *outcome;
  return std::visit(
      [](const auto& failure) -> json {
        using Kind = std::decay_t<decltype(failure)>;
        if constexpr (std::is_same_v<Kind, site::tab_failure::GatewaySignIn>) {
          return "gateway-sign-in";
        } else if constexpr (std::is_same_v<Kind, site::tab_failure::NotOnSite>) {
          return "not-on-site";
        } else {
          return {{"failed", failure.message}};
        }
      },
      outcome.error());
}

// A failed evaluation becomes an object with "message", which keeps it apart from a script that
// ran and gave null.
json eval_json(const Result<json, std::string>& value) {
  if (value) return *value;
  return {{"message", value.error()}};
}

// Builds a call of the form (function)("origin","key","session",""). Sending and collecting are
// separate scripts joined by the key, so a test can run them one at a time and look at the page in
// between. The literals are quoted by the helper, so a quote in a value cannot end the argument
// early.
std::string request_script(const std::string& origin, const std::string& key) {
  return std::string("(") + site::kTabRequestScript + ")(" + site::script_string_literal(origin) +
         "," + site::script_string_literal(key) + ",\"session\",\"\")";
}

// Has to be given the key of the request it collects for; collecting with that key gives null
// until the answer is complete.
std::string collect_script(const std::string& origin, const std::string& key) {
  return std::string("(") + site::kAnswerCollector + ")(" + site::script_string_literal(origin) +
         "," + site::script_string_literal(key) + ")";
}

// Lists the names in the page's own world that begin with the prefix. Own property names include
// non-enumerable ones, so a key hidden from ordinary enumeration would still be listed.
constexpr char kPageKeys[] =
    "Object.getOwnPropertyNames(window).filter(function (name) {"
    " return name.indexOf('__quorin_app_') === 0; })";

// Google Test makes a new fixture object for each test, so scripted answers and the request log do
// not carry over from one test to the next.
class TabScripts : public ::testing::Test {
 protected:
  TabAppOptions signed_in(const std::string& query = kPlayerSignIn) const {
    return signed_in_at(server_, query);
  }

  FixtureServer server_;
};

TEST_F(TabScripts, ASlowAnswerIsCollectedOnceItIsDoneAndThePageSeesNoneOfIt) {
  // The 2 s delay leaves room to look at the page while the request is pending and to count
  // collections that come back empty.
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"json", {{"id", "account-1"}, {"email", "player@example.test"}}},
                  {"delayMs", 2000}});
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    const site::QuorinTab tab = session.tab();
    const std::string origin = session.website().origin;
    const std::string key = site::make_one_time_key(session.website());
    json out;
    // Calls the request script directly and not through run_tab_script, which would return with
    // the finished answer and hide the steps between.
    out["sent"] = eval_json(site::eval_in_tab(tab, request_script(origin, key)));
    // Looks for the same request's key from both sides while it is pending: the page's world
    // should show no such name, and the script world should hold an object under it.
    out["pageKeys"] = session.eval(kPageKeys);
    out["ownKey"] = session.eval("typeof window[" + site::script_string_literal(key) + "]",
                                 site::kTabScriptWorld);
    // With a pause of 120 ms, a 2 s delay allows about 16 empty collections. The test asks for 10,
    // which leaves room for slow evaluations.
    int nulls = 0;
    json answer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(120ms);
      answer = eval_json(site::eval_in_tab(tab, collect_script(origin, key)));
      if (!answer.is_null()) break;
      ++nulls;
    }
    out["nulls"] = nulls;
    out["answer"] = answer;
    // The same key a second time: the first collection that returned the answer must also have
    // removed it.
    out["again"] = eval_json(site::eval_in_tab(tab, collect_script(origin, key)));
    session.screenshot("scripts-signed-in-page");
    return out;
  });
  // value() gives null when there is no "error" member, so a scenario that stopped early fails
  // here with its own message.
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["sent"], "sent");
  EXPECT_EQ(result["pageKeys"], json::array()) << "the page's own world holds no key";
  EXPECT_EQ(result["ownKey"], "object");
  EXPECT_GE(result["nulls"], 10) << "about 2 s of collections before the answer";
  // The comparison covers the whole object: the reply's id and email together with done,
  // redirected and status. A further field in the answer would fail the test.
  EXPECT_EQ(result["answer"], json({{"done", true},
                                    {"email", "player@example.test"},
                                    {"id", "account-1"},
                                    {"redirected", false},
                                    {"status", 200}}));
  EXPECT_EQ(result["again"], nullptr) << "an answer is handed over once";

  // Checks the request from the server's side: it carried the sign-in cookie, asked for JSON, and
  // was marked by the browser as coming from the site's own origin.
  const auto log = server_.requests();
  const auto session = std::find_if(log.begin(), log.end(), [](const json& entry) {
    return entry["path"] == "/quorin/api/session";
  });
  ASSERT_NE(session, log.end());
  EXPECT_EQ((*session)["method"], "GET");
  EXPECT_TRUE((*session)["cookie"].get<std::string>().starts_with("quorin_site=")) << *session;
  EXPECT_EQ((*session)["accept"], "application/json");
  EXPECT_EQ((*session)["secFetchSite"], "same-origin");
}

// The spoofing page has a name of its own with the application's prefix. The exchange must still
// give the account's real data, and the page's world must hold that one name afterwards, which
// shows that the exchange added none there.
TEST_F(TabScripts, ASpoofingPageChangesNothing) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    session.navigate(session.site("/quorin/?spoof=1"));
    if (!session.wait_page("/quorin/?spoof=1")) return {{"error", "the site did not load"}};
    json out;
    out["answer"] =
        outcome_json(site::run_tab_script(session.website(), session.tab(), "session", ""));
    out["planted"] = session.eval(kPageKeys);
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["answer"]["id"], "account-1");
  EXPECT_EQ(result["answer"]["email"], "player@example.test");
  EXPECT_EQ(result["answer"]["status"], 200);
  EXPECT_EQ(result["planted"], json::array({"__quorin_app_0_0"})) << "only the page's own";
}

// Five replies for the same path are queued and used in order, one for each exchange below, so a
// change in the order of the exchanges also changes which reply each one gets.
TEST_F(TabScripts, AnswersOfRedirectsLongErrorsAndOverlappingExchanges) {
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"status", 302},
                  {"headers", {{"Location", "/cdn-cgi/access/login"}}},
                  {"body", ""}});
  // Longer than an error may be in an answer: of 500 characters the first 300 are expected back,
  // while the other field of the reply comes through whole.
  std::string long_error(500, 'e');
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"status", 403},
                  {"json", {{"error", long_error}, {"waiting", "yes"}}}});
  // A surrogate pair across the cut: 299 units, then U+1F600.
  const std::string pair_error = std::string(299, 'p') + "\xF0\x9F\x98\x80" + "tail";
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"status", 403},
                  {"json", {{"error", pair_error}}}});
  // The slow reply goes to the exchange started first. The second begins 500 ms later, so the two
  // overlap for about a second.
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"json", {{"id", "first"}, {"email", "first@example.test"}}},
                  {"delayMs", 1500}});
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"json", {{"id", "second"}, {"email", "second@example.test"}}}});
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    site::Website& website = session.website();
    const site::QuorinTab tab = session.tab();
    json out;
    out["redirect"] = outcome_json(site::run_tab_script(website, tab, "session", ""));
    out["long"] = outcome_json(site::run_tab_script(website, tab, "session", ""));
    out["pair"] = outcome_json(site::run_tab_script(website, tab, "session", ""));
    json first;
    // `first` is written on this thread and read after join(), so the two threads do not touch it
    // at the same time.
    std::thread earlier(
        [&] { first = outcome_json(site::run_tab_script(website, tab, "session", "")); });
    std::this_thread::sleep_for(500ms);
    out["second"] = outcome_json(site::run_tab_script(website, tab, "session", ""));
    earlier.join();
    out["first"] = first;
    // The key is new but the origin is not the page's. The request script must answer "elsewhere"
    // instead of "sent", and a collection for that origin must give null.
    const std::string key = site::make_one_time_key(website);
    out["elsewhere"] = eval_json(site::eval_in_tab(tab, request_script("http://127.0.0.1:1", key)));
    out["collectElsewhere"] =
        eval_json(site::eval_in_tab(tab, collect_script("http://127.0.0.1:1", key)));
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  // The scripted 302 comes back as status 0 with redirected true, so a caller has to look at
  // redirected and not at the status code.
  EXPECT_EQ(result["redirect"], json({{"done", true}, {"redirected", true}, {"status", 0}}));
  EXPECT_EQ(result["long"]["error"], std::string(300, 'e'));
  EXPECT_EQ(result["long"]["waiting"], "yes");
  EXPECT_EQ(result["long"]["status"], 403);
  // In UTF-16 the text has 299 units of "p", then two for the emoji, numbers 300 and 301. A cut
  // after 300 would keep just the first of the pair, so that one is dropped too and 299 remain.
  EXPECT_EQ(result["pair"]["error"], std::string(299, 'p'))
      << "the high half of the pair is not left alone at the end";
  EXPECT_EQ(result["first"]["id"], "first");
  EXPECT_EQ(result["second"]["id"], "second");
  EXPECT_EQ(result["elsewhere"], "elsewhere");
  EXPECT_EQ(result["collectElsewhere"], nullptr);
}

// A failed load keeps the site's address as the committed one, so the address alone cannot tell an
// error page from the site. The exchange has to notice this and report that the tab moved on.
TEST_F(TabScripts, AnErrorPageAtTheSitesAddressHasMovedOn) {
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    // The website is closed before the reload, so the reload is what fails. reload() does not wait
    // for the result, hence the pause before the address is read.
    server_.close_website();
    session.reload();
    std::this_thread::sleep_for(2s);
    json out;
    out["committed"] = session.committed();
    out["answer"] =
        outcome_json(site::run_tab_script(session.website(), session.tab(), "session", ""));
    session.screenshot("scripts-error-page");
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_TRUE(result["committed"].get<std::string>().ends_with("/quorin/")) << result["committed"];
  EXPECT_EQ(result["answer"], json({{"failed", "The Quorin tab moved on; try again."}}));
}

// These wait out the real limits: 5 s for a script and for a read, 12 s for an answer.
class TabScriptsSlowTest : public TabScripts {};

// The held request gets no reply, and the reload discards the document that was waiting for it.
// Nothing is left to collect, so the exchange ends at its answer limit with the timeout message.
TEST_F(TabScriptsSlowTest, APageReloadedMidRequestNeverAnswers) {
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"json", {{"id", "account-1"}, {"email", "player@example.test"}}},
                  {"hold", true}});
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json answer;
    std::thread exchange([&] {
      answer = outcome_json(site::run_tab_script(session.website(), session.tab(), "session", ""));
    });
    // Gives the request time to leave the page, so that the reload falls in the middle of the
    // exchange and not ahead of it.
    std::this_thread::sleep_for(1s);
    session.reload();
    exchange.join();
    return {{"answer", answer}};
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["answer"], json({{"failed", "Quorin did not answer in time."}}));
}

// Takes one proxy through a page that is busy, a main thread that is busy and a view that has been
// deleted. The steps run in this order because the view does not come back after destroy_tab.
TEST_F(TabScriptsSlowTest, TheProxyAnswersForAViewThatIsGoneOrSilent) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    const site::QuorinTab tab = session.tab();
    json out;
    // The loop holds the page for 6 s, one second more than a script may take, so the evaluation
    // gives up while the script is still running.
    out["spinning"] = eval_json(site::eval_in_tab(
        tab, "(function () { var end = Date.now() + 6000; while (Date.now() < end) {} })()"));
    // The main thread busy for longer than a read may wait.
    session.app().post_to_main_thread([] { std::this_thread::sleep_for(6s); });
    auto busy = tab.committed_url();
    out["busyRead"] = busy ? json(busy->toString().toStdString()) : json(busy.error());
    // About one second of the main thread's sleep is left when the read gives up; 1.5 s lets it
    // finish before the view is deleted.
    std::this_thread::sleep_for(1500ms);
    session.destroy_tab();
    out["exists"] = tab.exists() == framework::ViewPresence::present;
    out["closed"] = tab.exists() == framework::ViewPresence::closed;
    auto gone = tab.committed_url();
    out["goneRead"] = gone ? json(gone->toString().toStdString()) : json(gone.error());
    // The message is the same as for a script that timed out, so the elapsed time tells them
    // apart: under a second here, against the 5 s limit.
    const auto before = std::chrono::steady_clock::now();
    out["goneEval"] = eval_json(site::eval_in_tab(tab, "1"));
    out["goneEvalMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
    // A whole exchange says that the tab is closed, where a bare evaluation on the same missing
    // view says just that it did not answer.
    out["goneScript"] = outcome_json(site::run_tab_script(session.website(), tab, "session", ""));
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["spinning"], json({{"message", "The Quorin tab did not answer."}}));
  EXPECT_EQ(result["busyRead"], "The Quorin tab did not answer.");
  EXPECT_EQ(result["exists"], false);
  EXPECT_EQ(result["closed"], true);
  EXPECT_EQ(result["goneRead"], "The Quorin tab is closed.");
  EXPECT_EQ(result["goneEval"], json({{"message", "The Quorin tab did not answer."}}));
  EXPECT_LT(result["goneEvalMs"], 1000) << "a dropped completion is an answer at once";
  EXPECT_EQ(result["goneScript"], json({{"failed", "The Quorin tab is closed."}}));
}

}  // namespace
}  // namespace quorin::app::testing
