// The panel's actions and the events, with their exact texts: Play, Leave, returning to the
// previous version, signing out, checking for a new pack; the "room" and "tab" events and the
// tab buttons. A busy action ends with a refresh; "nothing happens" ends with the sentinel.
#include <gtest/gtest.h>

#include "quorin/games/pack_update.h"
#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using room::RoomPhase;
using Commands = std::vector<std::string>;

// Clicks a busy action's button whose command is held, checks it stays disabled while the
// page renders meanwhile, answers it and waits for the refresh that ends the action.
void run_held(PageSession& page, const char* button, const char* command, const Reply& answer) {
  // The hold has to be set before the click; a command answered at once could end the action
  // before the disabled button is looked at.
  page.app.answer(command, Reply::hold());
  // Counts are read before the step that adds to them, and wait_for_call then waits for a call
  // beyond that count, so a quick call is not missed.
  const std::size_t calls = page.app.count(command);
  page.click(button);
  // A failed ASSERT returns from this helper alone; the calling body goes on with its next line.
  ASSERT_TRUE(page.wait_for_call(command, calls));
  // A render in mid-action might enable the button again, so the check comes after one.
  page.render(page.app.snapshot);
  EXPECT_EQ(page.element(button)["disabled"], true) << button << " while " << command << " runs";
  // Read while the command is still held: the refresh can follow the release immediately, and a
  // count taken later might already include it.
  const std::size_t refreshes = page.app.count("games_status");
  ASSERT_TRUE(page.app.release(command, answer));
  EXPECT_TRUE(page.wait_for_call("games_status", refreshes)) << "a refresh after " << command;
  page.settle();
}

// Runs Play twice on one page: first answered with a room that is opening, then rejected. The room
// is reset in between so that the second click starts from an idle stage.
void play(PageSession& page) {
  page.open();
  page.app.forget_calls();
  page.app.snapshot.room.phase = RoomPhase::confirming;  // what the application answers
  // The reply is built from the same room the snapshot now holds, so the refresh that ends the
  // action agrees with the answer and the stage text stays put.
  run_held(page, "play", "games_play", Reply::with(room_json(page.app.snapshot.room)));
  // Index 0 is this click's call because the calls were forgotten after opening the page. Play
  // sends an empty object, not null.
  EXPECT_EQ(page.app.calls_of("games_play").at(0).args, nlohmann::json::object());
  EXPECT_EQ(page.text("stage-status"), "Opening the room…");
  EXPECT_EQ(page.text("play"), "Opening…");

  // A rejected Play shows as a failed outcome until the refresh brings the room's own record.
  page.app.snapshot.room = {};
  page.render(page.app.snapshot);
  page.app.answer("games_play", Reply::reject("Command games_play not allowed by ACL"));
  // With the refresh held, the failed outcome stays on the stage long enough to be read; an
  // answered refresh would replace it at once.
  page.app.answer("games_status", Reply::hold());
  const std::size_t refreshes = page.app.count("games_status");
  page.click("play");
  ASSERT_TRUE(page.wait_for_call("games_status", refreshes));
  EXPECT_EQ(page.line("stage-status"),
            nlohmann::json::array({"Command games_play not allowed by ACL", "stage-status bad"}));
  // After a failed outcome the button reads "Play again"; with no outcome it is plain "Play", as
  // the return to the previous version checks.
  EXPECT_EQ(page.text("play"), "Play again");
  // The snapshot's room was reset above and has no outcome, so this refresh takes the rejection's
  // text off the stage.
  ASSERT_TRUE(page.app.release("games_status", Reply::with(page.app.snapshot.json())));
  page.settle();
  EXPECT_EQ(page.text("stage-status"), "Ready when you are.");
}

TEST(PageFlows, PlayShowsTheRoomItAnswersAndARejectionAsAFailedOutcome) {
  expect_page_session({}, play);
}

// The phase is set before the page opens, so the page starts with the room open. The snapshot
// keeps that phase throughout, which lets the second Leave start from the same state as the first.
void leave(PageSession& page) {
  page.app.snapshot.room.phase = RoomPhase::playing;
  page.open();
  run_held(page, "leave", "room_leave", Reply::with(true));
  EXPECT_EQ(page.app.calls_of("room_leave").at(0).args, nlohmann::json::object());
  run_held(page, "leave", "room_leave", Reply::reject("A background job failed."));
  EXPECT_EQ(page.line("update-message"), message_line("")) << "a failed leave is not shown";
}

TEST(PageFlows, LeaveIsBusyUntilTheRoomClosed) {
  expect_page_session({}, leave);
}

// Builds a failed outcome that also advises returning to the previous version; with use_previous
// set, the stage is expected to show its own stage-previous button. Each call gives an equal
// value, which the test needs to send the same outcome again later.
room::RoomOutcome broken_pack_outcome() {
  room::RoomOutcome outcome = room::failed_outcome(
      "The pack file is damaged. Return to the previous version to keep playing.");
  outcome.use_previous = true;
  return outcome;
}

// Goes through a successful return, the outcome it clears, two refusals from both buttons, and
// last the snapshot in the command's answer. The order matters: the refusals need the broken
// pack's outcome back on the stage, since stage-previous is one of the buttons clicked.
void return_to_previous(PageSession& page) {
  page.app.snapshot.room.last = broken_pack_outcome();
  page.open();
  ASSERT_TRUE(page.shown("stage-previous"));

  // The snapshot sent as the answer still has the broken pack's outcome in room.last, so the
  // answer itself must not bring the cleared text back.
  run_held(page, "previous", "games_use_previous", Reply::with(page.app.snapshot.json()));
  EXPECT_EQ(page.line("update-message"),
            message_line("Switched versions. The other one is kept.", "good"));
  // The application still holds the outcome the return cleared: it stays cleared...
  EXPECT_EQ(page.text("stage-status"), "Ready when you are.");
  EXPECT_FALSE(page.shown("stage-previous"));
  EXPECT_EQ(page.text("play"), "Play");
  // A "room" event is another way for the old outcome to reach the page, after the answer and the
  // refresh.
  page.app.send_room();
  page.settle();
  EXPECT_EQ(page.text("stage-status"), "Ready when you are.");
  // ...until a different one arrives.
  page.app.snapshot.room.last =
      room::failed_outcome("The room did not open inside Quorin in time. Try again.");
  page.app.send_room();
  page.settle();
  EXPECT_EQ(page.text("stage-status"), "The room did not open inside Quorin in time. Try again.");
  // Equal to the outcome cleared at the start, yet shown now: once a different outcome has
  // arrived, the earlier clearing no longer hides it.
  page.app.snapshot.room.last = broken_pack_outcome();
  page.app.send_room();
  page.settle();
  EXPECT_TRUE(page.shown("stage-previous"));

  for (const char* refusal :
       {"The room is already open.", "There is no previous version to return to."}) {
    SCOPED_TRACE(refusal);
    for (const char* button : {"stage-previous", "previous"}) {
      page.app.answer("games_use_previous", Reply::reject(refusal));
      const std::size_t refreshes = page.app.count("games_status");
      page.click(button);
      // The message is read after the refresh, which shows that refreshing does not wipe the
      // refusal.
      ASSERT_TRUE(page.wait_for_call("games_status", refreshes));
      page.settle();
      EXPECT_EQ(page.line("update-message"), message_line(refusal, "bad")) << button;
    }
  }
  EXPECT_TRUE(page.shown("stage-previous")) << "a refused return clears nothing";

  // The answer is a snapshot: the update status it carries is rendered before any refresh.
  Snapshot answer = page.app.snapshot;
  // The offered update is put in this copy alone. The application's snapshot stays without it, so
  // a visible chip must come from the command's answer.
  answer.update = offered_update(updates::UpdatePhase::available);
  page.app.answer_once("games_use_previous", Reply::with(answer.json()));
  // A refresh answered from the application's snapshot could hide the chip again before it is
  // checked, so it is held.
  page.app.answer("games_status", Reply::hold());
  const std::size_t asked = page.app.count("games_status");
  page.click("previous");
  ASSERT_TRUE(page.wait_for_call("games_status", asked));
  page.settle();
  EXPECT_TRUE(page.shown("update-chip"));
  // Takes the hold off again so that games_status is not left unanswered for whatever runs after
  // this.
  page.app.forget_answer("games_status");
}

TEST(PageFlows, ReturningToThePreviousVersionSaysWhatHappened) {
  expect_page_session({}, return_to_previous);
}

// The refusal comes first and the success second, and run_held expects a refresh after both.
void sign_out(PageSession& page) {
  page.open();
  run_held(page, "sign-out", "sign_out", Reply::reject("The Quorin tab is closed."));
  EXPECT_EQ(page.line("update-message"), message_line("The Quorin tab is closed.", "bad"));
  run_held(page, "sign-out", "sign_out", Reply::with(nullptr));
  // No calls are forgotten in between, so index 0 is the refused call and index 1 the accepted
  // one.
  EXPECT_EQ(page.app.calls_of("sign_out").at(1).args, nlohmann::json::object());
}

TEST(PageFlows, ARefusedSignOutIsSaid) {
  expect_page_session({}, sign_out);
}

// Uses the games code's own writer, so the page is fed the JSON that writer produces and not a
// hand-written imitation that could drift from it.
nlohmann::json outcome(const games::PackUpdateOutcome& value) {
  return games::write_pack_update_outcome(value).value();
}

// Runs each answer through the same page without reopening it, so a row begins with the previous
// row's message showing and the button must have become usable again.
void pack_check(PageSession& page) {
  page.open();
  const games::Rejection busy_room{games::RejectionKind::unavailable,
                                   "Leave the room before checking for a new pack."};
  // One row: the reply that games_update is released with, and the exact message line the page
  // must then show.
  struct Check {
    const char* name;
    Reply answer;
    nlohmann::json message;
  };
  // A missing number becomes a dash: PackInstalled{2, "Room", 1} gives "Pack 1 is kept", with
  // nullopt "Pack – is kept". For PackRejected the message takes the third and fourth fields, so
  // the row for pack 4 shows the signature text and not busy_room's own detail, and 4 does not
  // appear. A rejected call has no such fields; its "pack 3" comes from the page's snapshot.
  const Check checks[] = {
      {"installed", Reply::with(outcome(games::PackInstalled{2, "Room", 1})),
       message_line("Installed Room (pack 2). Pack 1 is kept.", "good")},
      {"installed, nothing kept",
       Reply::with(outcome(games::PackInstalled{1, "Room", std::nullopt})),
       message_line("Installed Room (pack 1). Pack – is kept.", "good")},
      {"nothing newer", Reply::with(outcome(games::PackNothingNewer{3})),
       message_line("You have the newest pack.")},
      {"rejected",
       Reply::with(outcome(games::PackRejected{std::nullopt, busy_room, busy_room.detail, 3})),
       message_line("Leave the room before checking for a new pack. Still playing pack 3.", "bad")},
      {"rejected, nothing installed",
       Reply::with(outcome(games::PackRejected{
           4, busy_room, "The signature did not verify: bad key.", std::nullopt})),
       message_line("The signature did not verify: bad key. Still playing pack –.", "bad")},
      {"a rejected call", Reply::reject("A background job failed (the pack could not be checked)."),
       message_line(
           "A background job failed (the pack could not be checked). Still playing pack 3.",
           "bad")},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    // Set anew in every round, because the previous round released its held call and the progress
    // text can be seen only while the check is pending.
    page.app.answer("games_update", Reply::hold());
    const std::size_t calls = page.app.count("games_update");
    page.click("update");
    ASSERT_TRUE(page.wait_for_call("games_update", calls));
    page.settle();
    EXPECT_EQ(page.line("update-message"),
              message_line("Checking, downloading and test-starting…"));
    EXPECT_EQ(page.element("update")["disabled"], true);
    const std::size_t refreshes = page.app.count("games_status");
    ASSERT_TRUE(page.app.release("games_update", check.answer));
    ASSERT_TRUE(page.wait_for_call("games_status", refreshes)) << "a refresh after the check";
    page.settle();
    // Checked after the refresh, so the outcome has to outlast it.
    EXPECT_EQ(page.line("update-message"), check.message);
    EXPECT_EQ(page.element("update")["disabled"], false);
  }

  // Without a snapshot's current pack the rejected call names none.
  Snapshot no_pack = ready_snapshot();
  // Rendered before the click so that the page's latest snapshot has no current pack when the
  // rejection arrives.
  no_pack.current.reset();
  page.render(no_pack);
  page.app.answer("games_update", Reply::reject("A background job failed."));
  const std::size_t refreshes = page.app.count("games_status");
  page.click("update");
  ASSERT_TRUE(page.wait_for_call("games_status", refreshes));
  page.settle();
  EXPECT_EQ(page.line("update-message"),
            message_line("A background job failed. Still playing pack –.", "bad"));
}

TEST(PageFlows, CheckingForANewPackSaysEachOutcome) {
  expect_page_session({}, pack_check);
}

// "room" refreshes in phases idle and playing only; the sentinel's refresh is the last call.
void room_events(PageSession& page) {
  page.open();
  // One row: the phase sent, the complete list of calls expected after it, and the stage's text.
  // The last games_status in each list is the one settle() causes.
  struct Event {
    RoomPhase phase;
    Commands calls;
    const char* status;
  };
  const Event events[] = {
      {RoomPhase::confirming, {"games_status"}, "Opening the room…"},
      {RoomPhase::checking, {"games_status"}, "Opening the room…"},
      {RoomPhase::starting, {"games_status"}, "Starting the room…"},
      {RoomPhase::playing, {"games_status", "games_status"}, "The room is open."},
      {RoomPhase::leaving, {"games_status"}, "Saving the room…"},
      {RoomPhase::idle, {"games_status", "games_status"}, "Ready when you are."},
  };
  for (const Event& event : events) {
    SCOPED_TRACE(room::room_phase_name(event.phase));
    // The event and the refresh it may cause both draw on this snapshot, so the phase is set first
    // and the two cannot disagree.
    page.app.snapshot.room.phase = event.phase;
    page.app.forget_calls();
    page.app.send_room();
    // Where the event refreshes by itself, that call is awaited before the sentinel is sent.
    // Otherwise there is nothing to wait for, and a stray refresh would show up as an extra entry
    // in the exact comparison below.
    if (event.calls.size() > 1) {
      ASSERT_TRUE(page.wait_for_call("games_status", 0));
    }
    page.settle();
    EXPECT_EQ(page.app.commands(), event.calls);
    EXPECT_EQ(page.text("stage-status"), event.status);
    // Depends on the order in which RoomPhase declares its values: confirming and checking must
    // come before starting, playing and leaving after it. Idle is excluded by name, so its own
    // place does not matter.
    EXPECT_EQ(page.shown("room-chip"),
              event.phase >= RoomPhase::starting && event.phase != RoomPhase::idle);
  }
}

TEST(PageFlows, RoomEventsRenderTheStageAndRefreshWhenIdleOrPlaying) {
  expect_page_session({}, room_events);
}

void tabs(PageSession& page) {
  page.open();
  // Reads the attribute as text, so the result is compared with the string "true" and not with a
  // boolean.
  const auto selected = [&](const char* id) {
    return page.eval(std::string("document.getElementById('") + id +
                     "').getAttribute('aria-selected')");
  };

  struct TabEvent {
    nlohmann::json payload;
    const char* shown;
    Commands calls;
  };
  // Rows build on each other: each starts from the tab the row before left showing. The second
  // "quorin" therefore changes nothing, and the last row is a real return to Games, the one change
  // here that refreshes.
  const TabEvent events[] = {
      {{{"tab", "games"}}, "games", {"games_status"}},  // the shown tab: nothing
      {{{"tab", "Games"}}, "games", {"games_status"}},  // not a tab
      {nullptr, "games", {"games_status"}},
      {{{"tab", "quorin"}}, "quorin-area", {"games_status"}},
      {{{"tab", "quorin"}}, "quorin-area", {"games_status"}},
      {{{"tab", "games"}}, "games", {"games_status", "games_status"}},
  };
  for (const TabEvent& event : events) {
    SCOPED_TRACE(event.payload.dump());
    page.app.forget_calls();
    page.app.send("tab", event.payload);
    if (event.calls.size() > 1) {
      ASSERT_TRUE(page.wait_for_call("games_status", 0));
    }
    page.settle();
    EXPECT_EQ(page.app.commands(), event.calls);
    EXPECT_TRUE(page.shown(event.shown));
    // The std::string makes this compare the text; two const char pointers would be compared by
    // address.
    EXPECT_EQ(selected(event.shown == std::string("games") ? "tab-games" : "tab-quorin"), "true");
  }

  SCOPED_TRACE("the tab buttons");
  page.app.forget_calls();
  page.click("tab-quorin");
  page.settle();
  // Opening the website tab tells the application and does not refresh; the games_status here is
  // the sentinel's.
  EXPECT_EQ(page.app.commands(), (Commands{"show_tab", "games_status"}));
  EXPECT_EQ(page.app.calls_of("show_tab").at(0).args, (nlohmann::json{{"tab", "quorin"}}));
  EXPECT_FALSE(page.shown("games"));

  page.app.forget_calls();
  page.click("tab-games");
  // Waits for the second games_status. Opening Games refreshes once right away and once more after
  // identity_check; the third in the list below is the sentinel's.
  ASSERT_TRUE(page.wait_for_call("games_status", 1));
  page.settle();
  EXPECT_EQ(page.app.commands(), (Commands{"show_tab", "games_status", "identity_check",
                                           "games_status", "games_status"}));
  EXPECT_EQ(page.app.calls_of("show_tab").at(0).args, (nlohmann::json{{"tab", "games"}}));
  EXPECT_TRUE(page.shown("games"));

  // Both sign-in buttons open the website.
  Snapshot signed_out = ready_snapshot();
  signed_out.identity = website::identity::SignedOut{};
  page.render(signed_out);
  for (const char* button : {"sign-in", "identity-sign-in"}) {
    SCOPED_TRACE(button);
    // Each sign-in button leaves the page on the website, so Games is brought back before the next
    // click. The snapshot's tab is changed along with the event, since a refresh naming the other
    // tab would switch the page back.
    page.app.snapshot.tab = "games";
    page.app.send("tab", {{"tab", "games"}});
    page.settle();
    // Forgotten after the return to Games, so that index 0 below is the button's own show_tab.
    page.app.forget_calls();
    page.click(button);
    page.settle();
    EXPECT_EQ(page.app.calls_of("show_tab").at(0).args, (nlohmann::json{{"tab", "quorin"}}));
    EXPECT_TRUE(page.shown("quorin-area"));
  }

  // A refresh whose snapshot names the other tab shows it.
  Snapshot on_website = ready_snapshot();
  on_website.tab = "quorin";
  // The loop ended on the website, so Games has to be opened first or the render would prove no
  // change. Waiting for identity_check lets that opening get under way before the snapshot
  // arrives.
  page.click("tab-games");
  ASSERT_TRUE(page.wait_for_call("identity_check", 0));
  page.render(on_website);
  EXPECT_TRUE(page.shown("quorin-area"));
}

TEST(PageFlows, FollowsTheApplicationsTabAndOpensTabsFromItsButtons) {
  expect_page_session({}, tabs);
}

}  // namespace
}  // namespace quorin::testing
