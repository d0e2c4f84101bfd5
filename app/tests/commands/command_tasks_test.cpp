// The four page tasks in a real page against a real App: what they answer, what the page hears
// and in which order, and what a failed job does to them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/panic.h"
#include "quorin/games/games_status.h"
#include "room/room.h"
#include "shell_session.h"
#include "testing/temp_folder.h"
#include "website/identity.h"

namespace quorin::app::testing {
namespace {

// Neither person has the library's account id, so either one gives the update task a reason to
// link.
const website::Person kOther{"acct-other", "other@example.test"};
const website::Person kLast{"acct-last", "last@example.test"};
constexpr char kLibraryAccount[] = "acct-lib";
// Put in place before a case runs: if it is still there afterwards, the task left the note alone.
constexpr char kEarlierNote[] = "The earlier link failed.";

// The link approval and the pack update, as a case asks for them.
struct UpdateFakes {
  Seen links;   // {"person", "running" while the link ran}
  Seen wanted;  // whether the link was still wanted as it ended
  std::mutex mutex;
  website::LinkOutcome outcome = website::link_outcome::Linked{};  // guarded by mutex
  // The switches are atomic because the test sets them from its own thread while the fakes read
  // them inside background jobs.
  std::atomic<bool> link_panics{false};
  std::atomic<bool> update_panics{false};
  // While the link runs: a sign-out reset, after which a device-link worker claims the link.
  std::atomic<bool> reset_during_link{false};

  // Starts from the application's bodies and replaces two. The lambdas keep a bare pointer to this
  // object, so it must outlive the session; the tests hold it in a shared_ptr that the session's
  // function also captures.
  CommandBodies bodies() {
    CommandBodies bodies = shell_command_bodies();
    bodies.approve_link_via_tab =
        [this](const framework::AppHandle& app, const website::Person& person,
               const website::LinkWanted& still_wanted) -> website::LinkOutcome {
      // Fails before anything is recorded, so a broken link adds no entry to links or wanted.
      if (link_panics) framework::panic("the link broke");
      auto state = app.state<App>();
      bool running = false;
      {
        // The flag is read in a scope of its own, so that the lock is free again before the reset
        // below takes the same mutex.
        std::lock_guard lock(state->link_mutex);
        running = state->link.running;
      }
      links.add({{"person", person.id}, {"running", running}});
      if (reset_during_link) {
        std::lock_guard lock(state->link_mutex);
        // Stands for two steps at once: the reset clears the note and raises the counter, and a
        // new worker has already set running. With resets at 4 before the link, the state
        // afterwards holds 5.
        state->link = LinkState{std::nullopt, std::nullopt, true, state->link.resets + 1};
      }
      // Asked after the possible reset, so the record shows whether the task's check notices that
      // the link state has changed hands.
      wanted.add(still_wanted());
      std::lock_guard lock(mutex);
      return outcome;
    };
    bodies.update_pack = [this](const games::Games& games) {
      if (update_panics) framework::panic("the pack broke");
      // Unless told to break, the update is the real one, so the outcomes in these tests come from
      // the library and the test server.
      return games::update_pack(games);
    };
    return bodies;
  }
};

// Copies the whole state under its lock, so that the note, the flag and the counter a test
// compares belong to the same moment.
LinkState link_state(App& state) {
  std::lock_guard lock(state.link_mutex);
  return state.link;
}

TEST(GamesUpdateTask, LinksTheWebsitesPersonFirstWhenNoLinkRuns) {
  auto fakes = std::make_shared<UpdateFakes>();
  ShellOptions options;
  options.bodies = fakes->bodies();
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    // Gives the library an account of its own. The task compares the website's person with it, and
    // the fourth row shows that equal accounts need no link.
    sign_in_library(session, kLibraryAccount);
    struct Case {
      std::string name;
      website::Identity identity;
      bool running_before;
      website::LinkOutcome outcome;
      std::optional<std::string> linked;  // whom the link ran for
      std::optional<std::string> note;    // the note afterwards
    };
    const website::Person library{kLibraryAccount, "lib@example.test"};
    // A link is expected for a person other than the library's, whether confirmed or remembered
    // while offline, and only if none runs yet. A failed outcome replaces the note with its
    // message, while a successful one leaves the earlier note standing.
    const Case cases[] = {
        {"unknown", website::identity::Unknown{}, false, {}, {}, kEarlierNote},
        {"signed out", website::identity::SignedOut{}, false, {}, {}, kEarlierNote},
        {"waiting", website::identity::Waiting{"Wait."}, false, {}, {}, kEarlierNote},
        {"the library's account", library, false, {}, {}, kEarlierNote},
        {"another person, linked", kOther, false, website::link_outcome::Linked{}, kOther.id,
         kEarlierNote},
        {"another person, failed", kOther, false, website::link_outcome::Failed{"No link."},
         kOther.id, "No link."},
        {"offline with the last person", website::identity::Offline{kLast}, false,
         website::link_outcome::StartFailed{"Cannot start."}, kLast.id, "Cannot start."},
        {"offline without a person", website::identity::Offline{}, false, {}, {}, kEarlierNote},
        {"a link already runs", kOther, true, {}, {}, kEarlierNote},
    };
    App& state = *session.state;
    for (const Case& each : cases) {
      state.website->set_identity(each.identity);
      {
        std::lock_guard lock(state.link_mutex);
        // Sets the whole link state anew, so nothing carries over from the case before. The
        // omitted last member takes its default.
        state.link = LinkState{kEarlierNote, std::nullopt, each.running_before};
      }
      {
        std::lock_guard lock(fakes->mutex);
        fakes->outcome = each.outcome;
      }
      // The fakes and the page's log keep growing over the cases, so each case is judged by what
      // was added after these two marks.
      const std::size_t links_before = fakes->links.count();
      const std::size_t mark = session.log().size();
      // Started and awaited in two steps because the call's number is needed to find its answer in
      // the log.
      const int call = session.start("games_update");
      const Answer answer = session.wait(call);

      session.check(answer.ok && answer.value.is_object() && answer.value.contains("outcome"),
                    each.name + ": " + answer.value.dump());
      const nlohmann::json links = fakes->links.all();
      if (each.linked) {
        session.expect_eq(links.size(), links_before + 1, each.name + ": links");
        // Guards back(), which has nothing to return when the expected link did not run and the
        // list is empty.
        if (links.size() == links_before + 1) {
          // The fake saw running as true although the case began with false, so the task claims
          // the link before it calls the body.
          session.expect_eq(links.back(), {{"person", *each.linked}, {"running", true}},
                            each.name + ": the link");
          session.expect_eq(fakes->wanted.all().back(), true, each.name + ": wanted");
        }
      } else {
        session.expect_eq(links.size(), links_before, each.name + ": a link ran");
      }
      const LinkState after = link_state(state);
      // Optionals become JSON values, with null for none, so that a missing note can be compared
      // and printed like a text.
      session.expect_eq(after.note ? nlohmann::json(*after.note) : nlohmann::json(),
                        each.note ? nlohmann::json(*each.note) : nlohmann::json(),
                        each.name + ": note");
      // The task gives up a claim it made itself, but leaves one that it found: true before means
      // true after.
      session.expect_eq(after.running, each.running_before, each.name + ": running after");
      // Empty even after a Linked outcome, so this task does not report the account through that
      // field.
      session.check(!after.linked_account, each.name + ": linked_account set");
      // The whole log since the mark must match, which rules out further events and fixes the
      // order: the status event reaches the page before the answer.
      session.expect_eq(session.log_from(mark),
                        {{{"event", "status"}, {"payload", nullptr}}, {{"answer", call}}},
                        each.name + ": heard");
    }

    // A sign-out reset while the link ran leaves the link state to whoever holds it since.
    state.website->set_identity(kOther);
    {
      std::lock_guard lock(state.link_mutex);
      // The counter starts at 4 so that a reset shows up as a definite 5 and cannot be mistaken
      // for a default value.
      state.link = LinkState{kEarlierNote, std::nullopt, false, 4};
    }
    {
      std::lock_guard lock(fakes->mutex);
      fakes->outcome = website::link_outcome::Failed{"No link."};
    }
    fakes->reset_during_link = true;
    session.check(session.call("games_update").ok, "an update with a reset during its link");
    const LinkState after = link_state(state);
    // The link ended with "No link.", yet no note appears and running stays true. Writing the
    // outcome or releasing the claim here would damage the state of the worker that took over.
    session.check(after.running && !after.note && after.resets == 5,
                  "the link state after a reset during the link");
    session.expect_eq(fakes->wanted.all().back(), false, "wanted after a reset during the link");
  });
}

// Looks through the requests the test server has recorded for one under the games content path.
// Callers clear that record first, so a match means that the update they started got as far as
// asking for content.
bool asked_for_content(ShellSession& session) {
  for (const auto& request : session.server.requests()) {
    if (request.value("path", "").starts_with("/quorin/client/api/games/")) return true;
  }
  return false;
}

TEST(GamesUpdateTask, AFailedJobRejectsWithItsTextAndSendsNoStatus) {
  auto fakes = std::make_shared<UpdateFakes>();
  ShellOptions options;
  options.bodies = fakes->bodies();
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    App& state = *session.state;
    sign_in_library(session, kLibraryAccount);
    // A person other than the library's makes the task link first, which is what lets link_panics
    // take effect.
    state.website->set_identity(kOther);

    fakes->link_panics = true;
    session.server.clear_requests();
    std::size_t mark = session.log().size();
    int call = session.start("games_update");
    Answer answer = session.wait(call);
    session.expect_eq(answer.ok, false, "a broken link answered");
    // The answer is the job's general failure text with the panic's message in brackets, here "the
    // link broke".
    session.expect_eq(answer.value, "A background job failed (the link broke).", "broken link");
    // The link comes before the pack update, and its failure ends the task: no content request may
    // have been made.
    session.check(!asked_for_content(session), "the pack update ran after a broken link");
    session.expect_eq(session.log_from(mark), {{{"answer", call}}}, "heard after a broken link");
    // The claim must be released even when the body panics. Left set, it would keep later updates
    // from linking, as the "a link already runs" case shows.
    session.check(!link_state(state).running, "the link stays claimed after it broke");

    // The link works again and still runs first, so the failure that follows can come only from
    // the pack update.
    fakes->link_panics = false;
    fakes->update_panics = true;
    mark = session.log().size();
    call = session.start("games_update");
    answer = session.wait(call);
    session.expect_eq(answer.value, "A background job failed (the pack broke).", "broken update");
    session.expect_eq(session.log_from(mark), {{{"answer", call}}}, "heard after a broken update");
  });
}

TEST(GamesUpdateTask, ASecondUpdateFindsTheRoomLockHeldByTheFirst) {
  expect_shell_session({}, [](ShellSession& session) {
    sign_in_library(session, kLibraryAccount);
    // The library may or may not hold a pack already. The new version is one above the current
    // one, so 4 leads to 5, and it is 1 when there is none; an update then has something newer to
    // install.
    const nlohmann::json status = games::games_status_json(*session.state->games, std::nullopt);
    const nlohmann::json current =
        status["current"].is_object() ? status["current"]["version"] : nlohmann::json();
    const std::uint64_t version = current.is_number() ? current.get<std::uint64_t>() + 1 : 1;
    publish_pack(session, version);
    // The first update's latest envelope is held back until the second has answered.
    const auto envelope =
        session.server.folder() / "content" / "room" / std::to_string(version) / "envelope.json";
    // The answer carries the true envelope of the published pack, so once it is released the first
    // update can carry on and install.
    session.server.script({{"method", "GET"},
                           {"path", "/quorin/client/api/games/room/latest"},
                           {"status", 200},
                           {"body", quorin::testing::read_file(envelope)},
                           {"hold", true}});
    session.server.clear_requests();
    const int first = session.start("games_update");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The second update must not start before the first has asked for content, or it could take
    // the room lock itself. The time limit keeps a first update that never asks from hanging the
    // test.
    while (!asked_for_content(session) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const Answer second = session.call("games_update");
    const std::string refusal = "Leave the room before checking for a new pack.";
    // Compared as text, so the order of the keys counts as well: nlohmann::json writes them
    // alphabetically. The current version is still the one from before, as the first update has
    // installed nothing yet.
    session.expect_eq(second.text,
                      nlohmann::json({{"current", current},
                                      {"message", refusal},
                                      {"outcome", "rejected"},
                                      {"reason", {{"detail", refusal}, {"kind", "unavailable"}}},
                                      {"version", nullptr}})
                          .dump(),
                      "the second update");
    // Confirms that the two updates really overlapped; had the first one finished, the refusal
    // would prove nothing about the lock.
    session.check(!session.settled(first), "the first update answered before its release");
    session.server.release();
    // A longer limit than the usual one, because the rest of the first update, download and
    // installation included, happens after the release.
    const Answer installed = session.wait(first, 60s);
    session.expect_eq(installed.value.value("outcome", nlohmann::json()), "installed",
                      "the first update: " + installed.value.dump());
    session.expect_eq(installed.value.value("version", nlohmann::json()), version,
                      "the installed version");
  });
}

// The identity check as a case asks for it: what it finds, and what it stores.
struct IdentityFakes {
  Seen checks, links;
  std::mutex mutex;
  // Kept apart from what the fake stores, so that a case can give the two different values and
  // show which one the task uses for what.
  website::Identity found = website::identity::Unknown{};  // guarded by mutex
  website::Identity stored = website::identity::Unknown{};
  std::atomic<bool> panics{false};

  CommandBodies bodies() {
    CommandBodies bodies = shell_command_bodies();
    bodies.check_identity = [this](website::Website& website,
                                   const website::QuorinTab& tab) -> website::Identity {
      checks.add(tab.label());
      // The check is recorded before it can fail, so a broken one still counts as run.
      if (panics) framework::panic("the tab broke");
      std::lock_guard lock(mutex);
      // Stores one identity and returns another, both under the lock, so a single check always
      // works with the pair of one case.
      website.set_identity(stored);
      return found;
    };
    // Records the person and starts no link, so the list shows exactly whom the task wanted to
    // link.
    bodies.start_link = [this](const framework::AppHandle&, const website::Person& person) {
      links.add(person.id);
    };
    return bodies;
  }
};

TEST(IdentityCheckTask, LinksAConfirmedPersonAndAnswersWhatTheWebsiteRemembers) {
  auto fakes = std::make_shared<IdentityFakes>();
  ShellOptions options;
  options.bodies = fakes->bodies();
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    struct Case {
      std::string name;
      website::Identity found, stored;
      nlohmann::json links;
    };
    // A confirmed person leads to a link; one who is merely remembered while offline does not. In
    // the last row the job finds kOther while the Website holds kLast: the link goes to kOther and
    // the page is told kLast.
    const Case cases[] = {
        {"a person", kOther, kOther, {kOther.id}},
        {"offline with the last person", website::identity::Offline{kLast},
         website::identity::Offline{kLast}, nlohmann::json::array()},
        {"signed out", website::identity::SignedOut{}, website::identity::SignedOut{},
         nlohmann::json::array()},
        // The answer is the Website's identity, the link the job's.
        {"the job's value differs", kOther, kLast, {kOther.id}},
    };
    for (const Case& each : cases) {
      {
        std::lock_guard lock(fakes->mutex);
        fakes->found = each.found;
        fakes->stored = each.stored;
      }
      const std::size_t checks = fakes->checks.count();
      const std::size_t links = fakes->links.count();
      const Answer answer = session.call("identity_check");
      session.expect_eq(answer.value, website::identity_record(each.stored), each.name);
      session.expect_eq(fakes->checks.count(), checks + 1, each.name + ": checks");
      nlohmann::json linked = nlohmann::json::array();
      const nlohmann::json all = fakes->links.all();
      // Takes just the entries added since this case began. With two links before and three now,
      // only the entry at index 2 is compared.
      for (std::size_t i = links; i < all.size(); ++i) linked.push_back(all[i]);
      session.expect_eq(linked, each.links, each.name + ": links");
    }
    fakes->panics = true;
    const Answer broken = session.call("identity_check");
    session.expect_eq(broken.value, "A background job failed (the tab broke).", "a broken check");
  });
}

TEST(IdentityCheckTask, WithoutTheWebsiteTabAnswersTheEarlierIdentityAndChecksNothing) {
  auto fakes = std::make_shared<IdentityFakes>();
  ShellOptions options;
  options.bodies = fakes->bodies();
  // The session opens without the website's web view, so the task has no tab to run its check on.
  options.quorin_view = false;
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    session.expect_eq(session.call("identity_check").value, {{"state", "unknown"}}, "at first");
    session.state->website->set_identity(kOther);
    session.expect_eq(session.call("identity_check").value, website::identity_record(kOther),
                      "remembered");
    // Checks the stored identity itself too: answering without a tab must not overwrite the
    // remembered person with Unknown.
    session.expect_eq(session.state->website->current_identity() == website::Identity(kOther), true,
                      "the identity was replaced");
    session.expect_eq(fakes->checks.count(), 0, "checks");
    session.expect_eq(fakes->links.count(), 0, "links");
  });
}

TEST(RoomLeaveTask, AnswersTrueOnlyForASave) {
  auto limits = std::make_shared<Seen>();
  // Selects the fake's next result. It is shared and atomic because the test changes it between
  // calls while the body reads it in a job.
  auto result = std::make_shared<std::atomic<int>>(0);
  ShellOptions options;
  options.bodies.close_room =
      [limits, result](room::Room&, std::chrono::seconds limit) -> room::RoomCloseResult {
    limits->add(limit.count());
    switch (result->load()) {
      case 0:
        return room::close_result::Saved{};
      case 1:
        return room::close_result::Stopped{};
      case 2:
        return room::close_result::Failed{"The room could not be closed."};
      default:
        framework::panic("the room broke");
    }
  };
  expect_shell_session(std::move(options), [limits, result](ShellSession& session) {
    // The expected value also says whether the call succeeds: a boolean is an answer, a text is a
    // rejection. Being stopped and failing to close both answer false, and only the panic rejects.
    const std::pair<int, nlohmann::json> cases[] = {
        {0, true}, {1, false}, {2, false}, {3, "A background job failed (the room broke)."}};
    for (const auto& [which, expected] : cases) {
      *result = which;
      const Answer answer = session.call("room_leave");
      session.expect_eq(answer.value, expected, "case " + std::to_string(which));
      session.expect_eq(answer.ok, expected.is_boolean(), "case " + std::to_string(which));
    }
    // The task gives the room fifteen seconds to close in each of the four calls.
    session.expect_eq(limits->all(), {15, 15, 15, 15}, "limits");
  });
}

TEST(GamesPlayTask, SwitchesToGamesThenRunsTheGateAndAnswersTheRecord) {
  ShellOptions options;
  // Plays the part of the gate: it moves the room to confirming and tells the page, so the test
  // can see where that event falls in the order.
  options.bodies.start_play = [](const framework::AppHandle& app) {
    auto state = app.state<App>();
    room::RoomEvent event;
    {
      // The phase, the generation and the event are handled under one lock, so the event describes
      // exactly this change. It is sent after the lock is released, so sending never happens while
      // the room is locked.
      std::lock_guard lock(state->room->mutex);
      state->room->state.phase = room::RoomPhase::confirming;
      state->room->state.generation += 1;
      event = room::room_event(state->room->state);
    }
    room::emit_room(*state->room, std::move(event));
  };
  expect_shell_session(std::move(options), [](ShellSession& session) {
    const std::size_t mark = session.log().size();
    const int call = session.start("games_play");
    const Answer answer = session.wait(call);
    const nlohmann::json record = {{"account", nullptr},
                                   {"last", nullptr},
                                   {"phase", "confirming"},
                                   {"ready", false},
                                   {"version", nullptr}};
    session.expect_eq(answer.value, record, "the answer");
    // The tab switch comes first, then the gate's room event, then the answer with the same record
    // as that event. A page that follows the events is therefore up to date when its call returns.
    session.expect_eq(session.log_from(mark),
                      {{{"event", "tab"}, {"payload", {{"tab", "games"}}}},
                       {{"event", "room"}, {"payload", record}},
                       {{"answer", call}}},
                      "heard");
    // The flag is true for the Games tab. It is checked as well as the event, since the event
    // alone would not show that the state changed.
    std::lock_guard lock(session.state->tab_mutex);
    session.check(session.state->tab, "the tab is not Games");
  });
}

}  // namespace
}  // namespace quorin::app::testing
