// The update dialog: every row of its status text with the tone and the controls of each phase,
// the footer message, and the flows of opening, closing, installing and cancelling.
#include <gtest/gtest.h>

#include <functional>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using updates::UpdatePhase;
using updates::UpdateStatus;

// Reads the whole dialog in one evaluation, so all parts belong to the same moment and a row can
// be compared as one value. A hidden button becomes null, whatever its text or enabled state. Each
// button reports its own hidden flag, and the row that holds them is reported separately as
// "actions", because the page can hide that row too. The status and the footer are pairs of text
// and class, the shape that message_line gives on the expected side.
constexpr char kReadDialog[] = R"((() => {
  const e = (id) => document.getElementById(id);
  const button = (id) =>
    e(id).hidden ? null : { enabled: !e(id).disabled, text: e(id).textContent };
  const chip = e('update-chip');
  return {
    chip: chip.hidden ? null : { text: chip.textContent, busy: chip.classList.contains('busy') },
    title: e('update-title').textContent,
    version: e('update-version').textContent,
    notes: e('update-notes').textContent,
    status: [e('update-status').textContent, e('update-status').className],
    progress: !e('update-progress').hidden,
    keep: !e('update-keep').hidden,
    now: button('update-now'),
    later: button('update-later'),
    cancel: button('update-cancel'),
    hide: button('update-hide'),
    close: button('update-close'),
    actions: !e('update-now').parentElement.hidden,
    footer: [e('app-message').textContent, e('app-message').className],
  };
})())";

nlohmann::json enabled(const char* text) {
  return {{"enabled", true}, {"text", text}};
}
nlohmann::json disabled(const char* text) {
  return {{"enabled", false}, {"text", text}};
}
// The tables below are built from this constant during static initialisation, which runs from top
// to bottom within a file, so it has to stay above them. The same holds for the three bases and
// the case table.
const nlohmann::json kOfferedFooter = message_line("Quorin 0.3.0 is available.");

// The controls of the three kinds of phase; each row names what it shows beside them.
const nlohmann::json kWorking = {{"chip", {{"text", "Updating…"}, {"busy", true}}},
                                 {"version", "Quorin 0.3.0"},
                                 {"notes", kOfferedNotes},
                                 {"progress", false},
                                 {"keep", true},
                                 {"now", nullptr},
                                 {"later", nullptr},
                                 {"cancel", enabled("Cancel update")},
                                 {"hide", enabled("Hide (the update continues)")},
                                 {"close", nullptr},
                                 {"actions", true},
                                 {"footer", kOfferedFooter}};
// Used for idle, checking, failed and up to date: the version is the installed one, and Close is
// the one button. Like the other two bases it has no "status", so each row must supply it.
const nlohmann::json kNotOffered = {{"chip", nullptr},  {"version", "Quorin 0.2.0"},
                                    {"notes", ""},      {"progress", false},
                                    {"keep", false},    {"now", nullptr},
                                    {"later", nullptr}, {"cancel", nullptr},
                                    {"hide", nullptr},  {"close", enabled("Close")},
                                    {"actions", true},  {"footer", message_line("")}};
// Later and the main button stand here where a working phase has Cancel and Hide. Rows replace the
// main button when the status carries an error or was rehearsed.
const nlohmann::json kAvailable = {{"chip", {{"text", "Update available"}, {"busy", false}}},
                                   {"version", "Quorin 0.3.0"},
                                   {"notes", kOfferedNotes},
                                   {"progress", false},
                                   {"keep", true},
                                   {"now", enabled("Update and restart")},
                                   {"later", enabled("Later")},
                                   {"cancel", nullptr},
                                   {"hide", nullptr},
                                   {"close", nullptr},
                                   {"actions", true},
                                   {"footer", kOfferedFooter}};

// The base is taken by value, so the shared constants stay as they are. update() replaces
// top-level keys whole and adds new ones, and a null is stored as a value: {"now", nullptr} means
// the button must be hidden, not that it goes unchecked.
nlohmann::json view(nlohmann::json base, const nlohmann::json& changes) {
  base.update(changes);
  return base;
}
nlohmann::json working(const nlohmann::json& changes) {
  return view(kWorking, changes);
}
nlohmann::json not_offered(const nlohmann::json& changes) {
  return view(kNotOffered, changes);
}
nlohmann::json available(const nlohmann::json& changes) {
  return view(kAvailable, changes);
}

UpdateStatus offered(UpdatePhase phase) {
  return offered_update(phase);
}

// One status and everything the dialog must then show.
struct DialogCase {
  const char* name;
  // A function, so that a row can set several fields and the status is built when the test runs,
  // not during static initialisation.
  std::function<UpdateStatus()> status;
  nlohmann::json expected;  // without the title, which is "Quorin update" unless given
};

const DialogCase kDialogCases[] = {
    {"idle", [] { return starting_update_status(); }, not_offered({{"status", message_line("")}})},
    {"idle without a feed",
     [] {
       // A build without a feed changes the footer alone; the dialog's own status line stays
       // empty.
       UpdateStatus status = starting_update_status();
       status.configured = false;
       return status;
     },
     not_offered({{"status", message_line("")},
                  {"footer", message_line("App updates are not published for this build yet.")}})},
    {"checking",
     [] {
       // Checking puts its text in the dialog but leaves the footer empty and offers no Cancel.
       UpdateStatus status = starting_update_status();
       status.phase = UpdatePhase::checking;
       return status;
     },
     not_offered({{"status", message_line("Checking…")}})},
    {"downloading, size known",
     [] {
       // A megabyte is 1048576 bytes here: 524288 / 1048576 gives 0.5, and the total gives 1.0.
       UpdateStatus status = offered(UpdatePhase::downloading);
       status.received = 524288;
       status.total = 1048576;
       return status;
     },
     working({{"status", message_line("Downloading 0.5 MB of 1.0 MB…")}, {"progress", true}})},
    {"downloading, size unknown",
     [] {
       // No total is set, so the text drops its "of" part while the progress element still shows.
       UpdateStatus status = offered(UpdatePhase::downloading);
       status.received = 524288;
       return status;
     },
     working({{"status", message_line("Downloading 0.5 MB…")}, {"progress", true}})},
    {"cancelling while downloading",
     [] {
       // The cancelling flag outranks the byte counts: 1 of 2 bytes is set, yet the text does not
       // mention them. The button stays visible but disabled, and the phase is still downloading,
       // so progress stays too.
       UpdateStatus status = offered(UpdatePhase::downloading);
       status.received = 1;
       status.total = 2;
       status.cancelling = true;
       return status;
     },
     working({{"status", message_line("Cancelling… Nothing will be installed.")},
              {"progress", true},
              {"cancel", disabled("Cancelling…")}})},
    {"confirming", [] { return offered(UpdatePhase::confirming); },
     working({{"status", message_line("Checking the Quorin tab for unsaved work…")}})},
    {"saving", [] { return offered(UpdatePhase::saving); },
     working({{"status", message_line("Saving the room…")}})},
    {"installing", [] { return offered(UpdatePhase::installing); },
     working({{"status", message_line("Verified. Installing and restarting Quorin…", "good")},
              {"cancel", nullptr},
              {"hide", nullptr},
              {"actions", false}})},
    {"failed with its error",
     [] {
       // The dialog gives the precise error, the footer a general sentence.
       UpdateStatus status = starting_update_status();
       status.phase = UpdatePhase::failed;
       status.error = "Could not reach the update server (timed out).";
       return status;
     },
     not_offered({{"status", message_line("Could not reach the update server (timed out).", "bad")},
                  {"footer", message_line("The last update check did not work.", "bad")}})},
    {"failed without an error",
     [] {
       // Without an error text the dialog falls back to a sentence of its own instead of showing
       // an empty line.
       UpdateStatus status = starting_update_status();
       status.phase = UpdatePhase::failed;
       return status;
     },
     not_offered({{"status", message_line("The update check did not work.", "bad")},
                  {"footer", message_line("The last update check did not work.", "bad")}})},
    {"up to date, a version still known",
     [] {
       // The status still carries the offered version and its notes, but the phase decides: the
       // installed 0.2.0 shows, the notes are empty and the chip is hidden.
       UpdateStatus status = offered(UpdatePhase::up_to_date);
       return status;
     },
     not_offered({{"status", message_line("Quorin 0.2.0 is up to date.", "good")},
                  {"footer", message_line("Quorin 0.2.0 is up to date.")}})},
    {"available, rehearsed",
     [] {
       // After a rehearsal there is nothing left to start, so the main button goes and Close
       // appears; Later stays from the base.
       UpdateStatus status = offered(UpdatePhase::available);
       status.rehearsed = true;
       return status;
     },
     available(
         {{"status",
           message_line("Verified and saved. Test mode: the installer was not started.", "good")},
          {"now", nullptr},
          {"close", enabled("Close")}})},
    {"available with an error",
     [] {
       // Both texts are set to show that the error wins over the notice. It also changes the main
       // button's text, which a notice does not.
       UpdateStatus status = offered(UpdatePhase::available);
       status.error = "Quorin kept running: the Quorin tab has unsaved work.";
       status.notice = "An older notice.";
       return status;
     },
     available(
         {{"status", message_line("Quorin kept running: the Quorin tab has unsaved work.", "bad")},
          {"now", enabled("Try again")}})},
    {"available with a notice",
     [] {
       // A notice takes the place of the "ready to install" sentence, in the plain tone and with
       // the usual button.
       UpdateStatus status = offered(UpdatePhase::available);
       status.notice = "Update cancelled. Nothing was changed; Quorin keeps running as it is.";
       return status;
     },
     available({{"status",
                 message_line(
                     "Update cancelled. Nothing was changed; Quorin keeps running as it is.")}})},
    {"available", [] { return offered(UpdatePhase::available); },
     available({{"status", message_line("Quorin 0.3.0 is ready to install.")}})},
    {"available, beta",
     [] {
       // The edition becomes part of the name in all four places that mention it, which is why
       // this row alone gives a title.
       UpdateStatus status = offered(UpdatePhase::available);
       status.edition = "beta";
       return status;
     },
     available({{"title", "Quorin Beta update"},
                {"version", "Quorin Beta 0.3.0"},
                {"status", message_line("Quorin Beta 0.3.0 is ready to install.")},
                {"footer", message_line("Quorin Beta 0.3.0 is available.")}})},
};

// All rows are rendered into one page, one after another, so a row also fails if something from
// the row before it stays behind. For example, the rehearsed row hides the main button and the
// next one has to bring it back.
void dialog_table(PageSession& page) {
  page.open();
  for (const DialogCase& dialog_case : kDialogCases) {
    SCOPED_TRACE(dialog_case.name);
    page.render_update(dialog_case.status());
    // Copied because the default title is added to it and the table is constant.
    nlohmann::json expected = dialog_case.expected;
    if (!expected.contains("title")) expected["title"] = "Quorin update";
    EXPECT_EQ(page.eval(kReadDialog), expected);
  }
}

TEST(PageDialog, RendersEveryRowOfTheUpdateStatus) {
  expect_page_session({}, dialog_table);
}

// The comparison holds for a JSON true alone, so any other result counts as not open.
bool dialog_open(PageSession& page) {
  return page.eval("document.getElementById('update-dialog').open") == true;
}

// The arguments of the set_modal calls since the calls were last forgotten. Comparing the whole
// list catches a missing or doubled call as well as a wrong value.
nlohmann::json modal_calls(PageSession& page) {
  nlohmann::json calls = nlohmann::json::array();
  for (const Call& call : page.app.calls_of("set_modal")) calls.push_back(call.args);
  return calls;
}

const nlohmann::json kOpened = nlohmann::json::array({{{"open", true}}});
const nlohmann::json kOpenedAndClosed =
    nlohmann::json::array({{{"open", true}}, {{"open", false}}});

// Each way of closing, from a dialog that the chip opened; focus goes back to the chip.
void open_and_close(PageSession& page) {
  page.open();
  // Each way needs a phase in which its control is shown, such as Hide while downloading.
  struct Way {
    const char* name;
    UpdatePhase phase;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"Later", UpdatePhase::available, [&] { page.click("update-later"); }},
      {"Hide", UpdatePhase::downloading, [&] { page.click("update-hide"); }},
      {"Close", UpdatePhase::available,
       [&] {
         // An available update has no Close button until it is rehearsed, so the status is changed
         // while the dialog is open, and then the button is clicked.
         UpdateStatus status = offered(UpdatePhase::available);
         status.rehearsed = true;
         page.render_update(status);
         page.click("update-close");
       }},
      {"Escape", UpdatePhase::confirming, [&] { page.key(Qt::Key_Escape); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Without this the list would still hold the calls of the previous way, and the comparison
    // with kOpened would fail.
    page.app.forget_calls();
    // Rendered before the focus moves, since the chip has to be visible to take it.
    page.render_update(offered(way.phase));
    page.focus("update-chip");
    // Opened by keyboard, so the chip is surely the focused element to which the focus must later
    // return.
    page.key(Qt::Key_Return);
    ASSERT_TRUE(page.wait_until([&] { return dialog_open(page); }));
    EXPECT_EQ(modal_calls(page), kOpened);
    EXPECT_NE(page.focused(), "update-chip") << "the dialog takes the focus";
    way.close();
    ASSERT_TRUE(page.wait_until([&] { return !dialog_open(page); }));
    // A dialog's close event comes in a later task, when "open" is already false, so what the page
    // does on closing may still be due after the wait above.
    page.settle();
    EXPECT_EQ(modal_calls(page), kOpenedAndClosed);
    EXPECT_EQ(page.focused(), "update-chip");
  }

  {
    SCOPED_TRACE("closed and opened again in one task");
    page.render_update(offered(UpdatePhase::available));
    page.click("update-chip");
    // Both clicks run in one evaluation, so the dialog is open again before the close event of the
    // first click arrives. The final 0 merely gives the evaluation a plain result.
    page.eval(
        "(document.getElementById('update-later').click(), "
        "document.getElementById('update-chip').click(), 0)");
    // Lets that late event arrive; checking earlier would pass without testing anything.
    page.settle();
    EXPECT_TRUE(dialog_open(page)) << "the first close's event must not close the second";
    page.click("update-later");
    ASSERT_TRUE(page.wait_until([&] { return !dialog_open(page); }));
  }

  // A browser closes a modal dialog on Escape by default, so the page has to prevent it in this
  // phase. The call list must still hold the single opening.
  SCOPED_TRACE("Escape while installing");
  page.app.forget_calls();
  page.render_update(offered(UpdatePhase::installing));
  page.click("update-chip");
  ASSERT_TRUE(page.wait_until([&] { return dialog_open(page); }));
  page.key(Qt::Key_Escape);
  page.settle();
  EXPECT_TRUE(dialog_open(page));
  EXPECT_EQ(modal_calls(page), kOpened);
  page.click("update-chip");  // already open: nothing more
  page.settle();
  EXPECT_EQ(modal_calls(page), kOpened);
}

TEST(PageDialog, OpensFromTheChipAndClosesByEachWayButEscapeWhileInstalling) {
  expect_page_session({}, open_and_close);
}

// The footer keeps its message while the dialog is open and follows the status once it closes.
void footer_while_open(PageSession& page) {
  page.open();
  page.render_update(offered(UpdatePhase::available));
  page.click("update-chip");
  // Built from the starting status, so the offered version is gone as well as the phase changed.
  // The dialog follows at once while the footer still names 0.3.0.
  UpdateStatus up_to_date = starting_update_status();
  up_to_date.phase = UpdatePhase::up_to_date;
  page.render_update(up_to_date);
  EXPECT_EQ(page.text("update-status"), "Quorin 0.2.0 is up to date.");
  EXPECT_EQ(page.text("app-message"), "Quorin 0.3.0 is available.");
  // This is the button to use now: up to date hides Later and shows Close.
  page.click("update-close");
  page.settle();
  EXPECT_EQ(page.text("app-message"), "Quorin 0.2.0 is up to date.");
}

TEST(PageDialog, LeavesTheFooterAloneWhileOpen) {
  expect_page_session({}, footer_while_open);
}

// The footer button and the menu's event both open the dialog and check; a rejected check fails.
void update_checks(PageSession& page) {
  page.open();
  UpdateStatus found = offered(UpdatePhase::available);

  // Holding the answer keeps the check under way, so the open dialog and the disabled footer
  // button can be seen before there is any result.
  page.app.answer("app_update_check", Reply::hold());
  // Taken before the click: the wait further down needs a call beyond this number, and a refresh
  // made while the page opened must not satisfy it.
  const std::size_t refreshes = page.app.count("games_status");
  page.click("app-update");
  ASSERT_TRUE(page.wait_for_call("app_update_check", 0));
  EXPECT_TRUE(dialog_open(page));
  EXPECT_EQ(modal_calls(page), kOpened);
  EXPECT_EQ(page.element("app-update")["disabled"], true);
  // Set before the answer is released, so the refresh that follows cannot run while the snapshot
  // still holds the earlier status.
  page.app.snapshot.update = found;  // what the application holds after the check
  page.app.release("app_update_check", Reply::with(update_answer(found)));
  ASSERT_TRUE(page.wait_for_call("games_status", refreshes)) << "a refresh after the busy action";
  page.settle();
  EXPECT_EQ(page.text("update-status"), "Quorin 0.3.0 is ready to install.");
  EXPECT_EQ(page.element("app-update")["disabled"], false);
  // Closed here so that the menu's event has to open the dialog itself.
  page.click("update-later");

  page.app.answer("app_update_check", Reply::reject("The update feed is not valid JSON."));
  // Drops the first round's opening and closing, so that kOpened can be compared with the second
  // round alone.
  page.app.forget_calls();
  page.app.send("check-app-update");
  ASSERT_TRUE(page.wait_for_call("app_update_check", 0));
  page.settle();
  EXPECT_TRUE(dialog_open(page));
  EXPECT_EQ(modal_calls(page), kOpened);
  EXPECT_EQ(page.element("update-status")["className"], "message bad");
  EXPECT_EQ(page.text("update-status"), "The update feed is not valid JSON.");
  // The earlier check had found 0.3.0; the failure must take that offer off the dialog again.
  EXPECT_EQ(page.text("update-version"), "Quorin 0.2.0") << "phase failed: nothing offered";
}

TEST(PageDialog, ChecksFromTheFooterAndFromTheMenu) {
  expect_page_session({}, update_checks);
}

// Update and restart sends the offered version; a failure shows the application's own status,
// or, when that cannot be read either, the failure itself.
void install(PageSession& page) {
  page.open();
  page.render_update(offered(UpdatePhase::available));
  page.click("update-chip");

  // Held, so that the button can be seen disabled while the request is unanswered, which keeps a
  // second click from sending another one.
  page.app.answer("app_update_install", Reply::hold());
  page.click("update-now");
  ASSERT_TRUE(page.wait_for_call("app_update_install", 0));
  // The page names the version it showed, and sends no other argument.
  EXPECT_EQ(page.app.calls_of("app_update_install").back().args,
            (nlohmann::json{{"version", "0.3.0"}}));
  EXPECT_EQ(page.element("update-now")["disabled"], true);
  // The status inside the answer is rendered directly, without a further call being needed for the
  // new text.
  page.app.release("app_update_install",
                   Reply::with(update_answer(offered(UpdatePhase::installing))));
  page.settle();
  EXPECT_EQ(page.text("update-status"), "Verified. Installing and restarting Quorin…");

  UpdateStatus refused = offered(UpdatePhase::available);
  refused.error = "Quorin kept running: the room could not be saved.";
  // Each row gives the reply to the install request, the reply to the status request that the page
  // makes afterwards, and the text that must result.
  struct Failure {
    const char* name;
    Reply install;
    Reply status;
    const char* shown;
  };
  // The second row shows which reply wins: the install answer carries an error, but the status
  // read after it has none, so "ready to install" appears. In the last row the status cannot be
  // read, and the rejection itself is shown.
  const Failure failures[] = {
      {"rejected", Reply::reject("Another install is running."),
       Reply::with(update_answer(refused)), "Quorin kept running: the room could not be saved."},
      {"answered with an error", Reply::with(update_answer(refused)),
       Reply::with(update_answer(offered(UpdatePhase::available))),
       "Quorin 0.3.0 is ready to install."},
      {"both failing", Reply::reject("Another install is running."),
       Reply::reject("The status could not be read."), "Another install is running."},
  };
  // The row where both fail has to stay last, because the checks after the loop read the state it
  // leaves behind.
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // Brings the main button back: before the first row the page is still installing, with its
    // buttons hidden, and a later row must not start from the previous error.
    page.render_update(offered(UpdatePhase::available));
    page.app.answer("app_update_install", failure.install);
    page.app.answer("app_update_status", failure.status);
    // Counted before the click, so that the wait cannot be satisfied by the status request of an
    // earlier row.
    const std::size_t asked = page.app.count("app_update_status");
    page.click("update-now");
    ASSERT_TRUE(page.wait_for_call("app_update_status", asked));
    // The wait proves that the request was made, not that its answer has been rendered.
    page.settle();
    EXPECT_EQ(page.text("update-status"), failure.shown);
  }
  // A failure the page had to word itself looks like one from the application: bad tone, and a
  // button that is enabled for another try.
  EXPECT_EQ(page.element("update-status")["className"], "message bad");
  EXPECT_EQ(page.text("update-now"), "Try again");
  EXPECT_EQ(page.element("update-now")["disabled"], false);
}

TEST(PageDialog, UpdateAndRestartSendsTheOfferedVersion) {
  expect_page_session({}, install);
}

// Covers an accepted cancel and one that comes too late. In the second case the page has to join
// two sources: the text of the rejection and the controls of the status it reads afterwards.
void cancel(PageSession& page) {
  page.open();
  UpdateStatus downloading = offered(UpdatePhase::downloading);
  page.render_update(downloading);
  page.click("update-chip");

  // The phase stays downloading and just the flag changes, as cancelling is a state within the
  // phase.
  UpdateStatus cancelling = downloading;
  cancelling.cancelling = true;
  // Serves one call, so the second click further down depends on the reply set for it there.
  page.app.answer_once("app_update_cancel", Reply::with(update_answer(cancelling)));
  page.click("update-cancel");
  ASSERT_TRUE(page.wait_for_call("app_update_cancel", 0));
  page.settle();
  EXPECT_EQ(page.text("update-status"), "Cancelling… Nothing will be installed.");
  // The whole element is compared, which tells a disabled button that still shows from one that
  // was hidden.
  EXPECT_EQ(page.element("update-cancel"), (nlohmann::json{{"className", ""},
                                                           {"disabled", true},
                                                           {"hidden", false},
                                                           {"shown", true},
                                                           {"text", "Cancelling…"}}));

  // Rendered without the flag, which enables the button again for the second attempt.
  page.render_update(downloading);
  page.app.answer(
      "app_update_cancel",
      Reply::reject("The update can no longer be cancelled: the installer is taking over."));
  // The update has moved on to saving in the meantime; the page learns this from the status
  // request after the rejection.
  page.app.answer("app_update_status", Reply::with(update_answer(offered(UpdatePhase::saving))));
  page.click("update-cancel");
  // The 1 stands for the accepted cancel above, so this waits for the second call.
  ASSERT_TRUE(page.wait_for_call("app_update_cancel", 1));
  page.settle();
  EXPECT_EQ(page.element("update-status")["className"], "message bad");
  // Saving has a text of its own, "Saving the room…", and the rejection must take its place or the
  // user would not learn why nothing was cancelled.
  EXPECT_EQ(page.text("update-status"),
            "The update can no longer be cancelled: the installer is taking over.");
  EXPECT_EQ(page.text("update-hide"), "Hide (the update continues)") << "the saving status shows";
  // Enabled again, since the saving phase still offers Cancel and a rejected request must not
  // leave the button locked.
  EXPECT_EQ(page.element("update-cancel")["disabled"], false);
}

TEST(PageDialog, CancelShowsWhatTheApplicationAnswers) {
  expect_page_session({}, cancel);
}

}  // namespace
}  // namespace quorin::testing
