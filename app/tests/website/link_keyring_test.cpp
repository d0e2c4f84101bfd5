// Linking this computer through the real website tab: the approval against the fixture website
// and sign-in service, the device-link worker, and the sign-out that resets it all. Each run uses
// the fixture's session entry in the test session's keyring.
#include <gtest/gtest.h>

#include <future>

#include "framework/context.h"
#include "main/command_bodies.h"
#include "main/command_tasks.h"
#include "main/device_link_worker.h"
#include "main/sign_out_reset.h"
#include "main/status_snapshot.h"
#include "main/tabs.h"
#include "quorin/platform/credential_store.h"
#include "testing/fixture_server.h"
#include "website/identity_check.h"
#include "website/link_approval.h"
#include "website/navigation.h"
#include "website/tab_app.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using namespace std::chrono_literals;
namespace site = quorin::website;

// The account the links are asked for. It matches the default sign-in, so a tab signed in with
// another query makes the two differ.
const site::Person kPerson{"account-1", "player@example.test"};

// Gives each outcome its own shape: the plain string "linked", or an object whose key tells a
// failed link from one that could not start. The last std::get relies on there being no fourth
// alternative, since it throws on one.
json outcome_json(const site::LinkOutcome& outcome) {
  if (std::holds_alternative<site::link_outcome::Linked>(outcome)) return "linked";
  if (const auto* failed = std::get_if<site::link_outcome::Failed>(&outcome)) {
    return {{"failed", failed->message}};
  }
  return {{"startFailed", std::get<site::link_outcome::StartFailed>(outcome).message}};
}

// Runs the approval on the calling thread, without the worker and its link state. The callback
// says the link is still wanted each time it is asked, so this helper cannot show a withdrawn
// link; the tests with a sign-out midway go through start_link or the update.
site::LinkOutcome link(TabSession& session, const site::Person& person = kPerson) {
  return site::approve_link_via_tab(*session.state().games, session.website(), session.tab(),
                                    person, [] { return true; });
}

// The account as the games' auth knows it. Tests read it beside keyring(), since a sign-out has to
// clear both the account and the stored entry.
json account(TabSession& session) {
  const auto id = session.state().games->auth().signed_in_account();
  return id ? json(*id) : json(nullptr);
}

// The stored session text in the keyring, or null.
json keyring(TabSession& session) {
  auto entry = platform::open_credential_entry(session.app().context().config.identifier,
                                               "fixture-client-session");
  // An entry that cannot be opened gives an object, which matches neither the null nor the string
  // the tests expect, so it cannot pass for an empty keyring.
  if (!entry) return {{"error", entry.error()}};
  const auto text = entry->load();
  return text ? json(*text) : json(nullptr);
}

// The worker changes this state from its own thread, so the fields are copied into JSON under the
// mutex. Callers must not already hold it.
json link_state(TabSession& session) {
  std::lock_guard lock(session.state().link_mutex);
  const LinkState& link = session.state().link;
  return {{"note", link.note ? json(*link.note) : json(nullptr)},
          {"linkedAccount", link.linked_account ? json(*link.linked_account) : json(nullptr)},
          {"running", link.running}};
}

// Ended means not running, whatever the outcome, and a link that was never started counts too. The
// result is false once 30 seconds have passed.
bool link_ended(TabSession& session) {
  return session.wait_until([&] { return link_state(session)["running"] == false; }, 30s);
}

// Method and path must both match exactly. The log is passed in, so several counts can be taken
// from one reading of it.
std::size_t count(const std::vector<json>& log, const std::string& method,
                  const std::string& path) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const json& entry) {
    return entry["method"] == method && entry["path"] == path;
  }));
}

// Counts the events the session has heard up to now. Delivery can lag behind the state change, so
// callers first wait for the number they need.
std::size_t heard(TabSession& session, const char* event) {
  std::size_t n = 0;
  for (const json& entry : session.heard()) n += entry.value("event", "") == event ? 1 : 0;
  return n;
}

class LinkKeyring : public ::testing::Test {
 protected:
  // The default argument gives gtest the constructor without parameters it needs, while a derived
  // fixture can still start the server with other options.
  explicit LinkKeyring(quorin::testing::FixtureServerOptions options = {})
      : server_(std::move(options)) {}

  TabAppOptions signed_in(const std::string& query = kPlayerSignIn) const {
    return signed_in_at(server_, query);
  }

  FixtureServer server_;
};

TEST_F(LinkKeyring, LinksThenSignedOutAtTheGatewayEndsTheEarlierSession) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json out;
    // The first link leaves a session behind, in the auth and in the keyring, for the second one
    // to end.
    out["first"] = outcome_json(link(session));
    out["account"] = account(session);
    out["keyring"] = keyring(session);
    // On the sign-in page the tab has nobody who could approve, so the second link must fail after
    // it has already ended the first session.
    session.navigate(session.site("/cdn-cgi/access/login"));
    if (!session.wait_page("/cdn-cgi/access/login")) return {{"error", "no sign-in page"}};
    out["second"] = outcome_json(link(session));
    out["accountAfter"] = account(session);
    out["keyringAfter"] = keyring(session);
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["first"], "linked");
  EXPECT_EQ(result["account"], "account-1");
  ASSERT_TRUE(result["keyring"].is_string()) << result["keyring"];
  // The stored text is not parsed; finding the account's id in it is enough to tell whose session
  // it is.
  EXPECT_NE(result["keyring"].get<std::string>().find("account-1"), std::string::npos);
  EXPECT_EQ(result["second"], json({{"failed", "Sign in to Quorin first."}}));
  EXPECT_EQ(result["accountAfter"], nullptr) << "the earlier session was ended first";
  EXPECT_EQ(result["keyringAfter"], nullptr);
  const auto log = server_.requests();
  // Both links asked to start, but only the first got as far as the approval: two starts, one
  // approval. The single logout is the first session being ended.
  EXPECT_EQ(count(log, "POST", "/quorin/client/login/start"), 2u);
  EXPECT_EQ(count(log, "POST", "/quorin/client/session/logout"), 1u);
  EXPECT_EQ(count(log, "POST", "/quorin/api/client/login/approve"), 1u);
  const auto start = std::find_if(log.begin(), log.end(), [](const json& entry) {
    return entry["path"] == "/quorin/client/login/start";
  });
  // The log holds the request's body as text, so it is parsed before its "client" part is
  // compared.
  EXPECT_EQ(json::parse((*start)["body"].get<std::string>())["client"],
            json({{"kind", "windows"}, {"name", "Quorin for Windows"}}));
}

// The tab is signed in as account-2 while the links are asked for account-1. The four links fail
// at different points, and the order matters because the website and then the tab are taken away
// for good.
TEST_F(LinkKeyring, RefusalsOfTheWebsiteAndAnotherAccountInTheTab) {
  server_.script({{"method", "POST"},
                  {"path", "/quorin/api/client/login/approve"},
                  {"status", 403},
                  {"json", {{"error", "Not you."}}}});
  const json result = run_tab_app(
      signed_in("id=account-2&email=other%40example.test"), [this](TabSession& session) -> json {
        if (!session.wait_page("/quorin/")) {
          return {{"error", "the site did not load"}};
        }
        json out;
        // Uses up the scripted 403. The next link gets the fixture's own approval, for account-2,
        // and so comes to the comparison of accounts.
        out["refused"] = outcome_json(link(session));
        out["otherAccount"] = outcome_json(link(session));
        out["account"] = account(session);
        out["keyring"] = keyring(session);
        // Asked of the service itself: a session opened for the wrong account has to be gone there
        // too, not just from this computer.
        out["sessions"] = server_.request("GET", "/control/sessions").body;
        // The sign-in service still answers with the website closed, so the link starts and then
        // gets no status for its approval, which the message shows as 0.
        server_.close_website();
        out["network"] = outcome_json(link(session));
        session.destroy_tab();
        out["closed"] = outcome_json(link(session));
        return out;
      });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["refused"], json({{"failed", "Quorin did not approve this computer (403)."}}));
  EXPECT_EQ(result["otherAccount"],
            json({{"failed", "The Quorin tab changed accounts while linking; try again."}}));
  EXPECT_EQ(result["account"], nullptr);
  EXPECT_EQ(result["keyring"], nullptr);
  EXPECT_EQ(result["sessions"], json::array()) << "the other account's session was ended";
  EXPECT_EQ(result["network"], json({{"failed", "Quorin did not approve this computer (0)."}}));
  EXPECT_EQ(result["closed"], json({{"failed", "The Quorin tab is closed."}}));
  // One start for each link: refused, other account, network, closed.
  EXPECT_EQ(count(server_.requests(), "POST", "/quorin/client/login/start"), 4u)
      << "the closed tab is found out after the start";
}

// Waits out ten real polling intervals of the fixture service (1 s each).
class LinkKeyringSlowTest : public LinkKeyring {};

TEST_F(LinkKeyringSlowTest, TenPendingPollsDoNotFinishTheLink) {
  // The scripted answer stands in for the fixture's own approval, so the tab sees a success while
  // the service goes on answering the token polls with pending.
  server_.script(
      {{"method", "POST"}, {"path", "/quorin/api/client/login/approve"}, {"json", json::object()}});
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    return {{"outcome", outcome_json(link(session))}, {"account", account(session)}};
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["outcome"], json({{"failed", "Quorin did not finish linking this computer."}}));
  EXPECT_EQ(result["account"], nullptr);
  EXPECT_EQ(count(server_.requests(), "POST", "/quorin/client/login/token"), 10u);
}

// Follows the worker through calls that must start no second exchange: one while a link is
// running, one for an account already linked and one for an account whose sign-in could not start.
TEST_F(LinkKeyring, TheWorkerLinksOnceAndRemembersAnAccountThatCouldNotStart) {
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json out;
    // Called twice in a row on purpose: the second call must find the first one's link and leave
    // it to finish.
    start_link(session.app(), kPerson);
    start_link(session.app(), kPerson);
    if (!link_ended(session)) return {{"error", "the link did not end"}};
    out["linked"] = link_state(session);
    out["account"] = account(session);
    // No waiting is needed before the state is read, since this call should start nothing.
    start_link(session.app(), kPerson);
    out["again"] = link_state(session);
    // Another account, whose sign-in cannot even start.
    server_.script({{"method", "POST"},
                    {"path", "/quorin/client/login/start"},
                    {"status", 404},
                    {"body", ""}});
    // It needs another id: for account-1 the call would end at the existing link and not reach the
    // scripted 404.
    const site::Person other{"account-2", "other@example.test"};
    start_link(session.app(), other);
    if (!link_ended(session)) return {{"error", "the second link did not end"}};
    out["startFailed"] = link_state(session);
    // What the page reads back after the worker's "status".
    std::promise<json> snapshot;
    // The snapshot is built on the main thread, as the app does it. get() blocks until that task
    // has run, which keeps the captured references alive and means this body must run on another
    // thread.
    session.app().run_on_main_thread(
        [&] { snapshot.set_value(build_status_snapshot(session.app(), session.state())["link"]); });
    out["snapshotLink"] = snapshot.get_future().get();
    // The failed start left account-2 in linked_account, and that is what stops this call from
    // asking the service again.
    start_link(session.app(), other);
    out["notRetried"] = link_state(session);
    // Waits for the second event but does not judge the result: the exact count is checked after
    // the run, so a missing event and an extra one both fail there.
    session.wait_until([&] { return heard(session, "status") >= 2; }, 5s);
    out["statusEvents"] = heard(session, "status");
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  // linkedAccount is null after a link that worked; in this test it gets a value when the start
  // fails.
  EXPECT_EQ(result["linked"],
            json({{"linkedAccount", nullptr}, {"note", nullptr}, {"running", false}}));
  EXPECT_EQ(result["account"], "account-1");
  EXPECT_EQ(result["again"]["running"], false) << "already linked to that account";
  EXPECT_EQ(result["startFailed"],
            json({{"linkedAccount", "account-2"},
                  {"note", "Signing in from this app is not available on Quorin yet."},
                  {"running", false}}));
  // The page gets the note and the running flag, but not the remembered account.
  EXPECT_EQ(result["snapshotLink"],
            json({{"note", "Signing in from this app is not available on Quorin yet."},
                  {"running", false}}));
  EXPECT_EQ(result["notRetried"]["running"], false);
  EXPECT_EQ(result["statusEvents"], 2);
  EXPECT_EQ(count(server_.requests(), "POST", "/quorin/client/login/start"), 2u)
      << "one worker for the two calls, none for the linked account, none for the retry";
}

std::size_t token_polls(const FixtureServer& server) {
  return count(server.requests(), "POST", "/quorin/client/login/token");
}

// The polls before the token: `pending` answers a second apart, the window in which a
// sign-out completes between two of them.
void hold_token_polls(const FixtureServer& server, int pending) {
  // The script answers this many polls, then the fixture's own answers apply again. With pending
  // at 2, the third poll can bring the token.
  server.script({{"method", "POST"},
                 {"path", "/quorin/client/login/token"},
                 {"status", 202},
                 {"json", {{"pending", true}}},
                 {"times", pending}});
}

// A pending answer to the next poll, kept back until `server.release()`: whatever runs before the
// release surely comes before the token.
void hold_next_token_poll(const FixtureServer& server) {
  // Without "times" this covers a single poll. Queue it ahead of hold_token_polls, so that the
  // first poll is the one kept back.
  server.script({{"method", "POST"},
                 {"path", "/quorin/client/login/token"},
                 {"status", 202},
                 {"json", {{"pending", true}}},
                 {"hold", true}});
}

TEST_F(LinkKeyring, ASignOutDuringTheLinkLeavesNoSession) {
  // The link's first poll is kept back until the sign-out has run, so that the sign-out surely
  // comes while the link still polls; two more pending answers, then the token.
  hold_next_token_poll(server_);
  // Queued second, so the polls go: one held, two pending, then the token on the fourth.
  hold_token_polls(server_, 2);
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    start_link(session.app(), kPerson);
    // The first poll shows that the link has started and is now waiting on the held answer. A
    // sign-out before that would not fall inside the exchange.
    if (!session.wait_until([&] { return token_polls(server_) >= 1; }, 10s)) {
      // The held answer is let go on this path too, so that the worker is not left waiting for it
      // when the run closes.
      server_.release();
      return {{"error", "the link did not poll"}};
    }
    // Calls the reset directly rather than the command, so the tab stays on the site and the link
    // fails because of the reset, not because the page changed.
    sign_out_reset(session.app());
    // Read before the release: while the first poll is held there can be no second, so the number
    // must be 1.
    const std::size_t polls_at_the_sign_out = token_polls(server_);
    server_.release();
    // The worker's last poll signs in; the worker finds the reset and ends that session, then
    // tells the page, after the sign-out's own two "status".
    session.wait_until([&] { return heard(session, "status") >= 3; }, 15s);
    const auto log = server_.requests();
    return {{"pollsAtTheSignOut", polls_at_the_sign_out},
            {"tokenPolls", count(log, "POST", "/quorin/client/login/token")},
            {"logouts", count(log, "POST", "/quorin/client/session/logout")},
            {"account", account(session)},
            {"keyring", keyring(session)},
            {"sessions", server_.request("GET", "/control/sessions").body},
            {"link", link_state(session)}};
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["pollsAtTheSignOut"], 1) << "the sign-out came after the link's token";
  // One held, two pending and the one that brought the token. With one poll at the sign-out, the
  // other three came after it.
  EXPECT_EQ(result["tokenPolls"], 4) << "the token comes after the sign-out";
  EXPECT_EQ(result["logouts"], 1) << "the link's own session was ended, once";
  EXPECT_EQ(result["account"], nullptr);
  EXPECT_EQ(result["keyring"], nullptr);
  EXPECT_EQ(result["sessions"], json::array());
  EXPECT_EQ(result["link"],
            json({{"linkedAccount", nullptr}, {"note", nullptr}, {"running", false}}));
}

// The sign-out: from the command's body and from the website's own logout link.
json sign_out_effects(TabSession& session, const std::function<json()>& sign_out) {
  // The check writes account.json, which linking alone is not relied on to do; the file has to
  // exist for its removal to mean something.
  site::check_identity(session.website(), session.tab());
  if (!(link(session) == site::LinkOutcome(site::link_outcome::Linked{}))) {
    return {{"error", "could not link first"}};
  }
  {
    // A successful link leaves no note, so one is put in by hand to show that the sign-out clears
    // it. The block gives the mutex back before sign_out runs, since the reset changes the same
    // state.
    std::lock_guard lock(session.state().link_mutex);
    session.state().link.note = "an earlier note";
  }
  json out;
  out["accountFileBefore"] = std::filesystem::exists(session.website().account_path);
  // The way of signing out is the caller's; the steps before and after it are the same for both,
  // so the two ways are held to the same effects.
  out["answer"] = sign_out();
  if (!session.wait_page("/cdn-cgi/access/login")) return {{"error", "no sign-in page"}};
  // The sign-in page can appear before the reset is through, so the state is read after the second
  // "status" has been heard or 20 seconds have passed.
  session.wait_until([&] { return heard(session, "status") >= 2; }, 20s);
  session.screenshot("sign-out-signed-out");
  out["identity"] = site::identity_json(session.website());
  out["accountFile"] = std::filesystem::exists(session.website().account_path);
  out["keyring"] = keyring(session);
  out["link"] = link_state(session);
  // The whole list is kept, not a count, so that a test can also check the order of the events.
  out["heard"] = session.heard();
  out["visible"] = session.tab_visible();
  return out;
}

// Holds both ways of signing out to the same result. The log is read after the run has ended, so
// requests made after sign_out_effects count as well.
void expect_signed_out(const json& result, const FixtureServer& server) {
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["accountFileBefore"], true);
  EXPECT_EQ(result["identity"], json({{"state", "signed-out"}}));
  EXPECT_EQ(result["accountFile"], false);
  EXPECT_EQ(result["keyring"], nullptr);
  EXPECT_EQ(result["link"],
            json({{"linkedAccount", nullptr}, {"note", nullptr}, {"running", false}}));
  EXPECT_EQ(result["visible"], true);
  std::size_t status = 0;
  // Exactly two, so a reset that ran twice and told the page again would fail here.
  for (const json& entry : result["heard"]) status += entry["event"] == "status" ? 1 : 0;
  EXPECT_EQ(status, 2u) << result["heard"];
  // Two different logouts, one each: the app's own session at the sign-in service, and the tab's
  // session at the gateway.
  EXPECT_EQ(count(server.requests(), "POST", "/quorin/client/session/logout"), 1u);
  EXPECT_EQ(count(server.requests(), "GET", "/cdn-cgi/access/logout"), 1u);
}

// The command's body as the dispatcher calls it, on the main thread.
json sign_out_command(TabSession& session) {
  // The answer is null when the command succeeded and its error text otherwise. The promise lives
  // on this stack, which holds because get() waits until the main thread has set it.
  std::promise<json> answer;
  session.app().run_on_main_thread([&session, &answer] {
    const auto done = shell_command_bodies().sign_out(session.app(), session.state());
    answer.set_value(done ? json(nullptr) : json(done.error()));
  });
  return answer.get_future().get();
}

// Reads the account part of the page's status on the main thread, in the same way as the command
// above.
json snapshot_account(TabSession& session) {
  std::promise<json> snapshot;
  session.app().run_on_main_thread([&] {
    snapshot.set_value(build_status_snapshot(session.app(), session.state())["account"]);
  });
  return snapshot.get_future().get();
}

// The link belongs to a pack update here, not to the worker, and the sign-out is the full command,
// which also sends the tab away. The update itself still has to finish.
TEST_F(LinkKeyring, ASignOutDuringAPackUpdatesLinkLeavesThisComputerSignedOut) {
  constexpr int kPending = 4;
  hold_token_polls(server_, kPending);
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    // Makes the website remember the signed-in person before the update begins.
    site::check_identity(session.website(), session.tab());
    // invoke returns at once with a number for the call; the answer is collected with it further
    // down, after the sign-out.
    const int update = session.invoke("games_update");
    if (!session.wait_until([&] { return token_polls(server_) >= 1; }, 20s)) {
      return {{"error", "the update's link did not poll"}};
    }
    json out;
    // Runs while the update is still polling: four pending answers about a second apart leave time
    // for it.
    out["signOut"] = sign_out_command(session);
    // The continuation has reset the link state once it has given the update's claim back.
    session.wait_until(
        [&] {
          // The mutex is taken anew for each try and released between them, so the wait does not
          // keep the continuation from making the very change it looks for.
          std::lock_guard lock(session.state().link_mutex);
          return session.state().link.resets == 1 && !session.state().link.running;
        },
        10s);
    out["pollsBeforeTheReset"] = token_polls(server_);
    // The update is waited for before the account, keyring and sessions are read, because its link
    // can still receive a token after the sign-out.
    out["update"] = session.invoked(update, 60s);
    out["snapshotAccount"] = snapshot_account(session);
    out["account"] = account(session);
    out["keyring"] = keyring(session);
    out["sessions"] = server_.request("GET", "/control/sessions").body;
    out["link"] = link_state(session);
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["signOut"], nullptr);
  // The token comes with poll five, so at most four polls at this point means that the reset came
  // first.
  EXPECT_LE(result["pollsBeforeTheReset"], kPending) << "the sign-out came after the token";
  EXPECT_EQ(result["update"]["ok"], true) << result["update"];
  // An update whose link was cut short still answers with an outcome, not with an error.
  EXPECT_TRUE(result["update"]["value"].contains("outcome")) << result["update"];
  EXPECT_EQ(result["snapshotAccount"]["signed_in"], false) << result["snapshotAccount"];
  EXPECT_EQ(result["account"], nullptr);
  EXPECT_EQ(result["keyring"], nullptr);
  EXPECT_EQ(result["sessions"], json::array());
  EXPECT_EQ(result["link"],
            json({{"linkedAccount", nullptr}, {"note", nullptr}, {"running", false}}));
  // Four pending answers and the token: the polling went on to its end, so there was a session to
  // be ended.
  EXPECT_EQ(token_polls(server_), static_cast<std::size_t>(kPending + 1));
}

// Two links overlap a sign-out: the update's, begun before it, and the worker's, begun after it.
// The first must end its own late session without touching the second's.
TEST_F(LinkKeyring, ALinkStartedAfterTheSignOutKeepsItsOwnSession) {
  // The update's first poll is kept back until the sign-out has run, so that its token surely
  // comes after the sign-out; two more pending answers follow it.
  hold_next_token_poll(server_);
  // Queued behind the held answer, so the update's token comes with its fourth poll, well after
  // the sign-out.
  hold_token_polls(server_, 2);
  const json result = run_tab_app(signed_in(), [this](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    site::check_identity(session.website(), session.tab());
    CommandBodies bodies = shell_command_bodies();
    // The update's link hands its outcome back only once the later link holds its session, so
    // that anything its end still signed out would be that session.
    json update_link;
    // The init-capture copies the real approval before the assignment replaces it; captured by
    // reference, the wrapper would call itself. The other commands stay as they are.
    bodies.approve_link_via_tab = [&session, &update_link, approve = bodies.approve_link_via_tab](
                                      const framework::AppHandle& app, const site::Person& person,
                                      const site::LinkWanted& wanted) {
      site::LinkOutcome outcome = approve(app, person, wanted);
      // Written on the update's thread and read after update.get(), which puts the two in order
      // without a lock.
      update_link = outcome_json(outcome);
      // Holds back the update's return until the later link has account-1 and is no longer
      // running. It gives up after 30 seconds, so a later link that fails cannot block the test
      // for good.
      session.wait_until(
          [&] { return account(session) == kPerson.id && link_state(session)["running"] == false; },
          30s);
      return outcome;
    };
    // std::launch::async makes the update run on its own thread now. A deferred task would start
    // at get(), and the wait for the first poll below would run out.
    auto update = std::async(std::launch::async, [&] {
      return games_update_task(bodies, session.app(), session.state());
    });
    if (!session.wait_until([&] { return token_polls(server_) >= 1; }, 20s)) {
      // The release has to come before the wait, since the update cannot end while its poll is
      // held. The wait keeps the captured locals alive until the thread is done with them.
      server_.release();
      update.wait();
      return {{"error", "the update's link did not poll"}};
    }
    // The order here is the test: reset while the first poll is held, read the count, let the poll
    // go, then start the later link. With the release first, the token could come before the
    // sign-out.
    sign_out_reset(session.app());
    const std::size_t polls_at_the_sign_out = token_polls(server_);
    server_.release();
    // The identity check's worker, as a person seen again right after the sign-out starts it:
    // it waits for the update's link exchange to end.
    start_link(session.app(), kPerson);
    // By this time the wrapper has seen the later link finish or has given up waiting; link_ended
    // then covers the second case.
    const auto updated = update.get();
    link_ended(session);
    json out = {{"pollsAtTheSignOut", polls_at_the_sign_out},
                {"updateLink", update_link},
                {"update", updated ? json(*updated) : json({{"failed", updated.error()}})},
                {"account", account(session)},
                {"keyring", keyring(session)},
                {"sessions", server_.request("GET", "/control/sessions").body},
                {"link", link_state(session)}};
    // The keyring entry is the next test's too.
    static_cast<void>(session.state().games->auth().auth_sign_out());
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  EXPECT_EQ(result["pollsAtTheSignOut"], 1) << "the sign-out came after the update's token";
  EXPECT_EQ(result["updateLink"],
            json({{"failed", "The Quorin tab changed accounts while linking; try again."}}))
      << "the update's link found the sign-out";
  EXPECT_TRUE(result["update"].contains("outcome")) << result["update"];
  EXPECT_EQ(result["account"], "account-1");
  ASSERT_TRUE(result["keyring"].is_string()) << result["keyring"];
  EXPECT_NE(result["keyring"].get<std::string>().find("account-1"), std::string::npos);
  // One session is left at the service, the later link's. Two would mean that the update's was not
  // ended, none that its cleanup took the wrong one.
  EXPECT_EQ(result["sessions"].size(), 1u) << result["sessions"];
  EXPECT_EQ(result["link"],
            json({{"linkedAccount", nullptr}, {"note", nullptr}, {"running", false}}));
}

TEST_F(LinkKeyring, SignOutCommandSendsTheTabToTheLogout) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json out = sign_out_effects(session, [&]() -> json {
      // From the Games tab: the sign-out shows the website tab again.
      set_tab(session.app(), true);
      // The tab has to be hidden first, or its being visible at the end would prove nothing. If it
      // stays visible, the text returned here is not the null the test expects as the answer.
      if (!session.wait_until([&] { return !session.tab_visible(); }, 5s)) return "not hidden";
      return sign_out_command(session);
    });
    session.destroy_tab();
    // Without a tab there is nothing to send to the logout, so the command answers with an error.
    // The logout counts are read after this call, so it must not add a request to either.
    out["closed"] = sign_out_command(session);
    return out;
  });
  expect_signed_out(result, server_);
  EXPECT_EQ(result["answer"], nullptr);
  // An ASSERT, because the next lines index into the list.
  ASSERT_GE(result["heard"].size(), 2u);
  // set_tab(true) is heard as the Games tab; the sign-out then has to bring the website tab back,
  // in that order.
  EXPECT_EQ(result["heard"][0], json({{"event", "tab"}, {"payload", {{"tab", "games"}}}}));
  EXPECT_EQ(result["heard"][1], json({{"event", "tab"}, {"payload", {{"tab", "quorin"}}}}))
      << "the sign-out shows the website tab";
  EXPECT_EQ(result["closed"], "The Quorin tab is closed.");
}

TEST_F(LinkKeyring, TheWebsitesOwnLogoutLinkSignsOutTheSameWay) {
  const json result = run_tab_app(signed_in(), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    // No command is called: the click sends the tab to the logout, and the app has to reset itself
    // on account of that. The answer is what click() returned.
    return sign_out_effects(session, [&]() -> json { return session.click("link-logout"); });
  });
  expect_signed_out(result, server_);
  EXPECT_EQ(result["answer"], true);
}

}  // namespace
}  // namespace quorin::app::testing
