// Who is signed in, asked of the fixture website through the real website tab: each answer's
// identity, what it does to account.json, and a tab that reaches the site late or never.
#include "website/identity_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fixture_server.h"
#include "testing/temp_folder.h"
#include "website/last_person.h"
#include "website/tab_app.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using quorin::testing::read_file;
using namespace std::chrono_literals;
namespace site = quorin::website;

// The tests compare this with the raw text of account.json, so key order and spacing count: id
// first, then email, no blanks.
constexpr char kLastPerson[] = R"({"id":"account-0","email":"last@example.test"})";

// One check: the identity record it answered, the one the website remembers, account.json after.
json check(TabSession& session) {
  // The check runs before the other two reads, because it is what updates the remembered identity
  // and the file.
  const site::Identity identity = site::check_identity(session.website(), session.tab());
  const auto& path = session.website().account_path;
  // The file is kept as unparsed text. A missing file becomes null, which an empty file would not:
  // that would be an empty string.
  return {{"identity", site::identity_record(identity)},
          {"remembered", site::identity_json(session.website())},
          {"file", std::filesystem::exists(path) ? json(read_file(path)) : json(nullptr)}};
}

// Checks rewrite or remove account.json, so a row that needs a known earlier person puts it back
// first.
void put_last_person(TabSession& session) {
  quorin::testing::write_file(session.website().account_path, kLastPerson);
}

// Counts by path alone, whatever the method or the answer's status was.
size_t session_requests(const FixtureServer& server) {
  const auto log = server.requests();
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const json& entry) {
    return entry["path"] == "/quorin/api/session";
  }));
}

// The website tab's first page, kept back until the test lets it go.
const json kHeldPage = {{"method", "GET"},
                        {"path", "/quorin/"},
                        {"hold", true},
                        {"contentType", "text/html"},
                        {"body", "<p>Late.</p>"}};

// What an offline answer should carry: the state, plus the id and email read back from
// kLastPerson. As a JSON object it compares without regard to key order.
const json kOfflineWithLast = {
    {"email", "last@example.test"}, {"id", "account-0"}, {"state", "offline"}};

// gtest builds a new fixture object for each test, so scripted answers and the request log do not
// carry over from one test to the next.
class IdentityCheck : public ::testing::Test {
 protected:
  TabAppOptions signed_in(const std::string& query = kPlayerSignIn) const {
    return signed_in_at(server_, query);
  }

  FixtureServer server_;
};

// All rows share one tab and one server, so their order matters: each scripted answer is set just
// before the check that uses it, and the website is closed last.
TEST_F(IdentityCheck, EachAnswerOfTheSessionEndpoint) {
  const auto answer = [this](int status, json body) {
    server_.script(
        {{"method", "GET"}, {"path", "/quorin/api/session"}, {"status", status}, {"json", body}});
  };
  const json result = run_tab_app(signed_in(), [&](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json rows;
    // Nothing is scripted for this row, so the fixture's own answer for the signed-in player has
    // to replace account-0 with account-1 in the file.
    put_last_person(session);
    rows["person"] = check(session);
    answer(401, {{"error", "Sign in again."}});
    // The file is not put back before this row: it still holds account-1 from the row above, and
    // the 401 has to remove it.
    rows["unauthorized"] = check(session);
    // Two different failures with one expected result: neither status says anything about who is
    // signed in, so the last person stays.
    for (const auto& [name, status] : {std::pair{"notFound", 404}, std::pair{"serverError", 500}}) {
      put_last_person(session);
      answer(status, {{"error", "Something broke."}});
      rows[name] = check(session);
    }
    put_last_person(session);
    // Without an "error" text the message falls back to the app's default words; the next row adds
    // the text and expects it word for word.
    answer(403, {{"waiting", "yes"}});
    rows["waitingDefault"] = check(session);
    put_last_person(session);
    answer(403, {{"waiting", "yes"}, {"error", "Hold on a little."}});
    rows["waitingError"] = check(session);
    put_last_person(session);
    // The same 403 without "waiting" counts as offline, so it is that member and not the status
    // that makes an account a waiting one.
    answer(403, {{"error", "No."}});
    rows["forbidden"] = check(session);
    put_last_person(session);
    // With the website closed no later row could get an answer, so this one has to be the last.
    server_.close_website();
    rows["closed"] = check(session);
    return rows;
  });
  // The run's body reports a failed step as {"error": ...}. Without that key value() gives null,
  // so a failure here prints the step that went wrong.
  EXPECT_EQ(result.value("error", json()), nullptr);
  const json person = {{"email", "player@example.test"}, {"id", "account-1"}, {"state", "person"}};
  EXPECT_EQ(result["person"]["identity"], person);
  EXPECT_EQ(result["person"]["remembered"], person);
  EXPECT_EQ(result["person"]["file"], R"({"id":"account-1","email":"player@example.test"})");
  const json signed_out = {{"state", "signed-out"}};
  EXPECT_EQ(result["unauthorized"]["identity"], signed_out);
  EXPECT_EQ(result["unauthorized"]["file"], nullptr);
  // These four rows differ in cause but must agree in all three places: the answer, the remembered
  // identity and an untouched file.
  for (const char* row : {"notFound", "serverError", "forbidden", "closed"}) {
    EXPECT_EQ(result[row]["identity"], kOfflineWithLast) << row;
    EXPECT_EQ(result[row]["remembered"], kOfflineWithLast) << row;
    EXPECT_EQ(result[row]["file"], kLastPerson) << row;
  }
  EXPECT_EQ(result["waitingDefault"]["identity"],
            json({{"message", "Your account is waiting for approval."}, {"state", "waiting"}}));
  // Waiting drops the last person just as signed-out does; offline keeps it.
  EXPECT_EQ(result["waitingDefault"]["file"], nullptr);
  EXPECT_EQ(result["waitingError"]["identity"],
            json({{"message", "Hold on a little."}, {"state", "waiting"}}));
  EXPECT_EQ(result["waitingError"]["file"], nullptr);
}

// Nothing is scripted here: the sign-in query marks the account as waiting. The expected message
// is neither the query's "Approval pending" nor the default words of the test above.
TEST_F(IdentityCheck, AWaitingAccountGetsTheWebsitesOwnWords) {
  const json result =
      run_tab_app(signed_in(std::string(kPlayerSignIn) + "&waiting=Approval+pending"),
                  [](TabSession& session) -> json {
                    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
                    put_last_person(session);
                    return check(session);
                  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["identity"],
            json({{"message", "Your account is waiting for approval by the Quorin team."},
                  {"state", "waiting"}}));
  EXPECT_EQ(result["file"], nullptr);
}

TEST_F(IdentityCheck, TheGatewaysSignInPageIsSignedOutWithoutAsking) {
  // No cookie is handed over, so the tab stops at the gateway's sign-in page instead of reaching
  // the site.
  const json result =
      run_tab_app({server_.folder(), std::nullopt}, [](TabSession& session) -> json {
        if (!session.wait_page("/cdn-cgi/access/login")) {
          return {{"error", "the sign-in page did not load"}};
        }
        // A last person is put in place so that the null file below proves a removal and not just
        // a file that was never written.
        put_last_person(session);
        session.screenshot("identity-sign-in-page");
        return check(session);
      });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["identity"], json({{"state", "signed-out"}}));
  EXPECT_EQ(result["file"], nullptr);
  EXPECT_EQ(session_requests(server_), 0u) << "no script asked the site";
}

TEST_F(IdentityCheck, ASiteHeldAtStartIsWaitedFor) {
  // Scripted before the run starts, since the tab asks for its first page as soon as it opens.
  server_.script(kHeldPage);
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    // check() blocks this thread while the page is held, so the release has to come from another
    // one. It is joined before the return, because destroying a joinable std::thread ends the
    // process.
    std::thread release([this] {
      std::this_thread::sleep_for(2s);
      server_.release();
    });
    const auto started = std::chrono::steady_clock::now();
    // There is no wait_page before this check: the waiting has to be done by the check itself.
    json out = check(session);
    out["seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    release.join();
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["identity"]["state"], "person") << result;
  EXPECT_GE(result["seconds"], 2.0);
}

// Adds nothing to the fixture; the separate suite name lets a test filter pick or leave out the
// slow test.
class IdentityCheckSlowTest : public IdentityCheck {};

// The page is not released during the run, so the check has to give up by itself, between 9 and 12
// seconds after it began.
TEST_F(IdentityCheckSlowTest, ASiteHeldPastTheRetriesIsUnknown) {
  server_.script(kHeldPage);
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    put_last_person(session);
    const auto started = std::chrono::steady_clock::now();
    json out = check(session);
    out["seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  // Unlike offline, unknown names no last person, although the file still holds one.
  EXPECT_EQ(result["identity"], json({{"state", "unknown"}}));
  EXPECT_EQ(result["file"], kLastPerson) << "left alone";
  EXPECT_GE(result["seconds"], 9.0);
  EXPECT_LT(result["seconds"], 12.0);
}

// The website on the fixture's TLS listener, under 127.0.0.1 and under localhost: the web engine
// accepts exactly the fixture certificate there.
class IdentityCheckOverTls : public ::testing::TestWithParam<const char*> {};

TEST_P(IdentityCheckOverTls, TheFixtureCertificateIsAcceptedForTheWebsite) {
  // This suite has its own server because the website must be started with https, which the shared
  // fixture does not ask for.
  FixtureServer server({{"--website", "https"}});
  quorin::testing::TempFolder folder;
  const std::string host = GetParam();
  const auto fixture = fixture_copy(server.folder(), folder.path(), [&](json& file) {
    std::string address = file["website"];
    address.replace(address.find("127.0.0.1"), 9, host);
    file["website"] = address;
  });
  const json result =
      run_tab_app({fixture, server.website_cookie(kPlayerSignIn)}, [](TabSession& session) -> json {
        if (!session.wait_page("/quorin/")) return {{"error", "the site did not load over TLS"}};
        json out = check(session);
        out["committed"] = session.committed();
        // The host goes into the name so that the two instances do not write the same screenshot.
        session.screenshot(
            std::string("identity-over-tls-") +
            (session.committed().find("localhost") != std::string::npos ? "localhost" : "127"));
        return out;
      });
  EXPECT_EQ(result.value("error", json()), nullptr);
  // The colon ends the host, so the prefix matches that exact host followed by a port.
  EXPECT_TRUE(result["committed"].get<std::string>().starts_with("https://" + host + ":"))
      << result["committed"];
  EXPECT_EQ(result["identity"],
            json({{"email", "player@example.test"}, {"id", "account-1"}, {"state", "person"}}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, IdentityCheckOverTls, ::testing::Values("127.0.0.1", "localhost"),
                         [](const auto& host) {
                           // gtest accepts no dots in a test name, so the address is called "ip".
                           // The parameter is a const char*, hence the std::string for comparing
                           // text instead of pointers.
                           return std::string(host.param) == "localhost" ? "localhost" : "ip";
                         });

}  // namespace
}  // namespace quorin::app::testing
