// The website tab's callers while the main thread is held busy past the read limit: a view that
// does not answer is no closed view. Each caller (the identity check, the unsaved-work probe, the
// device link and play) asks again within its own bound and goes on once the main thread is
// free; only a main thread busy past that bound gives "The Quorin tab did not answer.".
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "main/command_jobs.h"
#include "main/command_tasks.h"
#include "main/device_link_worker.h"
#include "main/play.h"
#include "main/tabs.h"
#include "room/close_room.h"
#include "website/identity.h"
#include "website/identity_check.h"
#include "website/link_approval.h"
#include "website/tab_app.h"
#include "website/unsaved_work.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using namespace std::chrono_literals;
namespace site = quorin::website;

constexpr auto kReadLimit = 200ms;
// Past the longest of the callers' bounds (play waits as long as the identity check).
constexpr auto kPastEveryBound =
    std::max({site::kIdentityTabPatience, site::kUnsavedWorkTabPatience, site::kLinkTabPatience}) +
    2s;
const site::Person kLinkedPerson{"account-1", "player@example.test"};
const site::Person kEarlier{"account-9", "earlier@example.test"};

// Keeps the main thread busy for `length` from the moment this returns.
void hold_main_thread(TabSession& session, std::chrono::milliseconds length) {
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  session.app().post_to_main_thread([started, length] {
    started->set_value();
    std::this_thread::sleep_for(length);
  });
  running.wait();
}

// The shell's bodies with a device link that the identity check only notes.
CommandBodies without_links() {
  CommandBodies bodies = shell_command_bodies();
  bodies.start_link = [](const framework::AppHandle&, const site::Person&) {};
  return bodies;
}

json unsaved_work_json(const Result<site::UnsavedWork, framework::JobError>& finished) {
  if (!finished) return {{"job", finished.error().description}};
  if (std::holds_alternative<site::unsaved_work::Clean>(*finished)) return "clean";
  if (std::holds_alternative<site::unsaved_work::Unsaved>(*finished)) return "unsaved";
  return {{"refused", std::get<site::unsaved_work::Refused>(*finished).message}};
}

json probe(TabSession& session) {
  return unsaved_work_json(unsaved_work_job(site::probe_unsaved_work, session.app(),
                                            session.state().website, false,
                                            session.state().tab_read_limit)
                               .wait());
}

// The device link as the worker runs it, for kLinkedPerson.
json link_answer(TabSession& session) {
  const site::QuorinTab tab(session.app(), site::kQuorinTabLabel, kReadLimit);
  const site::LinkOutcome linked = site::approve_link_via_tab(
      *session.state().games, session.website(), tab, kLinkedPerson, [] { return true; });
  if (std::holds_alternative<site::link_outcome::Linked>(linked)) return "linked";
  if (const auto* failed = std::get_if<site::link_outcome::Failed>(&linked)) return failed->message;
  return {{"startFailed", std::get<site::link_outcome::StartFailed>(linked).message}};
}

json identity_check(TabSession& session) {
  const auto answer = identity_check_task(without_links(), session.app(), session.state());
  return answer ? *answer : json({{"failed", answer.error()}});
}

json room_record(TabSession& session) {
  return room::current_room_json(*session.state().room);
}

// The phases of the room records the page heard.
json phases_heard(TabSession& session) {
  json phases = json::array();
  for (const json& entry : session.heard()) {
    if (entry.value("event", "") == "room") phases.push_back(entry["payload"]["phase"]);
  }
  return phases;
}

// What the page heard of an attempt until the play worker went past the website tab (or
// ended the attempt), and the room's last outcome then.
json play(TabSession& session) {
  start_play(session.app());
  const auto past_confirming = [&] {
    const json phases = phases_heard(session);
    return std::any_of(phases.begin(), phases.end(),
                       [](const json& phase) { return phase != "confirming"; });
  };
  session.wait_until(past_confirming, 30s);
  return {{"heard", phases_heard(session)}, {"last", room_record(session)["last"]}};
}

// The Games tab, once the page has drawn it.
void show_games(TabSession& session) {
  set_tab(session.app(), true);
  session.wait_until([&] { return !session.tab_visible(); }, 5s);
  session.wait_until(
      [&] {
        for (const json& entry : session.heard()) {
          if (entry.value("event", "") == "tab" && entry["payload"]["tab"] == "games") return true;
        }
        return false;
      },
      5s);
  std::this_thread::sleep_for(1s);
}

TabAppOptions busy_options(const FixtureServer& server, bool signed_in) {
  TabAppOptions options = signed_in ? signed_in_at(server) : TabAppOptions{server.folder()};
  options.tab_read_limit = kReadLimit;
  return options;
}

// Play links the person through the keyring's fixture entry: one run at a time.
class BusyMainThreadKeyring : public ::testing::Test {
 protected:
  FixtureServer server_;
};

TEST_F(BusyMainThreadKeyring, TheTabsCallersGoOnOnceTheMainThreadIsFree) {
  const json result = run_tab_app(busy_options(server_, true), [](TabSession& session) -> json {
    if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
    json out;
    hold_main_thread(session, 1s);
    out["identity"] = identity_check(session);
    out["remembered"] = site::identity_json(session.website());

    hold_main_thread(session, 1s);
    out["probe"] = probe(session);

    hold_main_thread(session, 1s);
    out["link"] = link_answer(session);

    hold_main_thread(session, 1s);
    out["play"] = play(session);
    show_games(session);
    session.screenshot("busy-main-thread-play-went-on");
    static_cast<void>(room::close_room(*session.state().room, 5s));
    // The keyring entry is the next test's too.
    static_cast<void>(session.state().games->auth().auth_sign_out());
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  const json person = {{"email", "player@example.test"}, {"id", "account-1"}, {"state", "person"}};
  EXPECT_EQ(result["identity"], person);
  EXPECT_EQ(result["remembered"], person);
  EXPECT_EQ(result["probe"], "clean");
  EXPECT_EQ(result["link"], "linked");
  // Past the website tab: the game library was asked to open the room.
  ASSERT_GE(result["play"]["heard"].size(), 2u) << result["play"];
  EXPECT_EQ(result["play"]["heard"][1], "checking") << result["play"];
}

// Holds the main thread longer than every caller's bound. Nobody is signed in on the website, so
// that no link follows when the page asks again. The link ends the session that the keyring's
// fixture entry holds: one run at a time.
class BusyMainThreadKeyringSlowTest : public ::testing::Test {
 protected:
  FixtureServer server_;
};

TEST_F(BusyMainThreadKeyringSlowTest, PastItsBoundEachCallerSaysTheTabDidNotAnswer) {
  const json result = run_tab_app(busy_options(server_, false), [](TabSession& session) -> json {
    session.website().set_identity(kEarlier);
    hold_main_thread(session, kPastEveryBound);
    auto identity = std::async(std::launch::async, [&] { return identity_check(session); });
    auto probed = std::async(std::launch::async, [&] { return probe(session); });
    auto linked = std::async(std::launch::async, [&] { return link_answer(session); });
    start_play(session.app());
    json out;
    out["identity"] = identity.get();
    out["probe"] = probed.get();
    out["link"] = linked.get();
    session.wait_until([&] { return room_record(session)["phase"] == "idle"; }, 20s);
    out["play"] = room_record(session)["last"];
    out["remembered"] = site::identity_json(session.website());
    show_games(session);
    session.screenshot("busy-main-thread-play-did-not-answer");
    return out;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  const json earlier = site::identity_record(kEarlier);
  EXPECT_EQ(result["identity"], earlier);
  EXPECT_EQ(result["remembered"], earlier) << "the remembered identity was replaced";
  EXPECT_EQ(result["probe"], json({{"refused", "The Quorin tab did not answer."}}));
  EXPECT_EQ(result["link"], "The Quorin tab did not answer.");
  EXPECT_EQ(result["play"],
            json({{"message", "The Quorin tab did not answer."}, {"outcome", "failed"}}));
}

}  // namespace
}  // namespace quorin::app::testing
