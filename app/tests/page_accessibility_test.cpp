// The page for assistive technology and the keyboard, read back from the DOM: roles and states,
// names, the modal dialog, the Tab order, keys on the tabs; the layout's fixed measures; texts
// from the application kept as text; and the only files the page loads.
#include <gtest/gtest.h>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

// One evaluation collects everything into a single object, and the function keeps its names out of
// the page's own scope. A missing attribute is read as null, so a dropped role fails the
// comparison. Attribute values are strings, hence "100" for max. A button without a type would
// report "submit", which the buttons entry catches.
constexpr char kRoles[] = R"((() => {
  const e = (id) => document.getElementById(id);
  const attributes = (element, names) =>
    Object.fromEntries(names.map((name) => [name, element.getAttribute(name)]));
  const tablist = document.querySelector('[role="tablist"]');
  return {
    title: document.title,
    tablist: tablist.getAttribute('aria-label'),
    tabs: Array.from(tablist.querySelectorAll('[role="tab"]'), (tab) =>
      [tab.id, tab.tagName, tab.getAttribute('aria-controls'), tab.getAttribute('aria-selected')]),
    panels: ['quorin-area', 'games'].map((id) =>
      attributes(e(id), ['role', 'aria-labelledby'])),
    dialog: [e('update-dialog').tagName, e('update-dialog').getAttribute('aria-labelledby')],
    statusLines: Array.from(document.querySelectorAll('[role="status"]'), (line) =>
      [line.id, line.getAttribute('aria-live')]),
    progress: attributes(e('update-progress'), ['aria-labelledby', 'max']),
    buttons: Array.from(document.querySelectorAll('button'), (button) => button.type)
      .every((type) => type === 'button'),
    fakeButtons: document.querySelectorAll('[role="button"]').length,
    mark: document.querySelector('.mark').getAttribute('aria-hidden'),
  };
})())";

void roles(PageSession& page) {
  page.app.snapshot.tab = "quorin";
  page.open();
  // The status lines spell out json::array because a list made up of pairs that start with a
  // string would turn into an object. The rows of tabs have four entries, so plain braces are
  // enough there.
  EXPECT_EQ(page.eval(kRoles),
            (nlohmann::json{
                {"title", "Quorin"},
                {"tablist", "Quorin"},
                {"tabs",
                 {{"tab-quorin", "BUTTON", "quorin-area", "true"},
                  {"tab-games", "BUTTON", "games", "false"}}},
                {"panels",
                 {{{"role", "tabpanel"}, {"aria-labelledby", "tab-quorin"}},
                  {{"role", "tabpanel"}, {"aria-labelledby", "tab-games"}}}},
                {"dialog", {"DIALOG", "update-title"}},
                {"statusLines",
                 nlohmann::json::array({nlohmann::json::array({"stage-status", "polite"}),
                                        nlohmann::json::array({"update-message", "polite"}),
                                        nlohmann::json::array({"app-message", "polite"}),
                                        nlohmann::json::array({"update-status", "polite"})})},
                {"progress", {{"aria-labelledby", "update-status"}, {"max", "100"}}},
                {"buttons", true},
                {"fakeButtons", 0},
                {"mark", "true"},
            }));
  page.app.snapshot.tab = "games";
  page.app.send("tab", {{"tab", "games"}});
  // Either call shows that the page has acted on the event. Reading aria-selected without this
  // wait could still find the old tab selected.
  ASSERT_TRUE(page.wait_for_call("identity_check", 0) || page.wait_for_call("games_status", 1));
  page.settle();
  EXPECT_EQ(page.eval("[document.getElementById('tab-games').getAttribute('aria-selected'), "
                      "document.getElementById('tab-quorin').getAttribute('aria-selected')]"),
            nlohmann::json::array({"true", "false"}));

  // Shown buttons all have a name; empty message lines stay in the tree but take no room.
  EXPECT_EQ(page.eval("Array.from(document.querySelectorAll('button'))"
                      ".filter((b) => b.getClientRects().length && !b.textContent.trim()).length"),
            0);
  // A live region should already be in the tree when its text arrives, or a screen reader may not
  // announce it. So an empty line must keep display "block" and have no height, instead of being
  // hidden with display: none.
  EXPECT_EQ(page.eval(R"(['update-message', 'app-message'].map((id) => {
    const line = document.getElementById(id);
    return [line.textContent, getComputedStyle(line).display, line.getBoundingClientRect().height];
  }))"),
            (nlohmann::json{{"", "block", 0}, {"", "block", 0}}));

  // The open dialog is modal: the rest of the page is out of reach.
  updates::UpdateStatus available = starting_update_status();
  available.phase = updates::UpdatePhase::available;
  available.version = "0.3.0";
  page.render_update(available);
  page.click("update-chip");
  page.settle();
  // This tells a modal dialog from one that is merely open. Under a modal dialog the rest of the
  // page is inert, so focusing the tab does nothing and focus stays inside the dialog. The
  // backdrop counts as the dialog in a hit test, so the point (20, 20) in the page's corner
  // answers with the dialog element.
  EXPECT_EQ(page.eval(R"((() => {
    const dialog = document.getElementById('update-dialog');
    document.getElementById('tab-quorin').focus();
    return [dialog.open, document.elementFromPoint(20, 20) === dialog,
            dialog.contains(document.activeElement)];
  })())"),
            nlohmann::json::array({true, true, true}));
}

TEST(PageAccessibility, CarriesTheRolesAndStatesAndAModalDialog) {
  expect_page_session({}, roles);
}

// Every shown, enabled control in document order, as the Tab key should visit them.
constexpr char kTabStops[] = R"(Array.from(document.querySelectorAll('button'))
  .filter((button) => !button.disabled && button.getClientRects().length)
  .map((button) => button.id))";

void keyboard(PageSession& page) {
  page.app.snapshot.tab = "quorin";
  page.open();
  page.focus("tab-games");
  // Space must work without a key handler of the test's making: the tabs are real buttons, and the
  // browser turns the key into a click.
  page.key(Qt::Key_Space);
  ASSERT_TRUE(page.wait_for_call("show_tab", 0));
  ASSERT_TRUE(page.wait_for_call("identity_check", 0));
  page.settle();
  EXPECT_EQ(page.app.calls_of("show_tab").at(0).args, (nlohmann::json{{"tab", "games"}}));
  EXPECT_TRUE(page.shown("games"));
  EXPECT_EQ(page.focused(), "tab-games") << "focus stays on the pressed tab";

  Snapshot snapshot = ready_snapshot();
  snapshot.room.last = room::failed_outcome("The room did not open inside Quorin in time.");
  // Together with the failed room, this flag brings both return buttons onto the page, so that the
  // count below is 2 tabs + Play + 2 returns + sign-out + 2 checks = 8.
  snapshot.room.last->use_previous = true;
  page.render(snapshot);
  // The expected order is read from the document and not listed here. The walk below then fails if
  // a tabindex reorders the controls, or if something other than a shown button takes the focus in
  // between.
  const nlohmann::json stops = page.eval(kTabStops);
  ASSERT_TRUE(stops.is_array());
  EXPECT_EQ(stops.size(), 8u) << "both tabs, Play, both returns, sign-out and both checks";
  EXPECT_EQ(stops.at(0), "tab-quorin");
  page.focus("tab-quorin");
  nlohmann::json visited = nlohmann::json::array({page.focused()});
  // Starts at 1 because the first stop was focused directly; seven presses of Tab visit the other
  // seven.
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const std::string from = page.focused();
    page.key(Qt::Key_Tab);
    // The page handles the key asynchronously, so the next read has to wait for the focus to move.
    // If it never moves, the same id is recorded twice and the comparison with the stops fails.
    page.wait_until([&] { return page.focused() != from; });
    visited.push_back(page.focused());
  }
  EXPECT_EQ(visited, stops);
  for (const char* hidden : {"sign-in", "leave", "identity-sign-in", "update-chip"}) {
    EXPECT_FALSE(page.shown(hidden)) << hidden << " is hidden in this state";
  }
}

TEST(PageAccessibility, TheKeyboardReachesEveryShownControl) {
  expect_page_session({}, keyboard);
}

void layout(PageSession& page) {
  page.app.snapshot.fixture = true;
  page.open();
  EXPECT_EQ(page.eval("document.querySelector('.tabbar').getBoundingClientRect().height"), 44);
  // The computed value of a grid's columns is a list of resolved widths, so counting its parts
  // counts the columns: "520px 340px" gives 2.
  const auto columns = [&] {
    return page.eval(
        "getComputedStyle(document.getElementById('games')).gridTemplateColumns"
        ".split(' ').length");
  };
  EXPECT_EQ(columns(), 2);
  EXPECT_EQ(page.eval("document.querySelector('.side').getBoundingClientRect().width"), 340);
  page.view.resize(861, 700);
  // A resize reaches the page some time after the call, so the measures wait until the page itself
  // reports the new width.
  ASSERT_TRUE(page.wait_until([&] { return page.eval("innerWidth") == 861; }));
  EXPECT_EQ(columns(), 2);
  // One pixel decides: at 861 the layout still has two columns, at 860 it has one.
  page.view.resize(860, 700);
  ASSERT_TRUE(page.wait_until([&] { return page.eval("innerWidth") == 860; }));
  EXPECT_EQ(columns(), 1);
  const nlohmann::json stage_row =
      page.eval("document.querySelector('.play-area').getBoundingClientRect().height");
  EXPECT_GE(stage_row.get<double>(), 220);
  // The upper bound is 58% of the height left under the 44-pixel bar: 0.58 * 656 = 380.48 pixels.
  EXPECT_LE(stage_row.get<double>(), 0.58 * (700 - 44));
  EXPECT_TRUE(page.shown("fixture"));
  page.window.resize(860, 700);
  page.screenshot("narrow-860");
  page.view.resize(420, 700);
  ASSERT_TRUE(page.wait_until([&] { return page.eval("innerWidth") == 420; }));
  // The fixture mark was shown at 860 and the snapshot has not changed; at 420 the width alone
  // hides it.
  EXPECT_FALSE(page.shown("fixture"));
  EXPECT_EQ(page.eval("document.body.scrollHeight <= innerHeight"), true)
      << "the body never scrolls";
  page.window.resize(420, 700);
  page.screenshot("narrow-420");
}

TEST(PageAccessibility, KeepsItsBarAndFoldsToOneColumnInNarrowWindows) {
  expect_page_session({}, layout);
}

void remote_texts(PageSession& page) {
  // Parsed as markup, this text would betray itself in two ways: it would add img and b elements,
  // and the failing image would run its handler and set window.__ran.
  const std::string html = "<img src=x onerror=\"window.__ran=1\"><b>ada</b>";
  Snapshot snapshot = ready_snapshot();
  snapshot.identity = person(html);
  // The same text goes into the history row and the link note too. Neither is compared by its text
  // below; the count of img and b elements over the whole document covers them.
  snapshot.history = {{1700000000, "installed", 3, html}};
  snapshot.room.last = room::failed_outcome(html);
  snapshot.link_note = html;
  snapshot.update.phase = updates::UpdatePhase::available;
  snapshot.update.version = "0.3.0";
  snapshot.update.notes = html;
  // Set before the page opens, so the texts are already part of the state it first shows.
  page.app.snapshot = snapshot;
  page.open();
  EXPECT_EQ(page.text("identity"), html);
  EXPECT_EQ(page.text("stage-status"), html);
  EXPECT_EQ(page.text("update-notes"), html);
  // The page has no img or b element of its own, so a single one would mean that some field was
  // inserted as markup.
  EXPECT_EQ(page.eval("document.querySelectorAll('img, b').length"), 0);
  EXPECT_EQ(page.eval("window.__ran === undefined"), true);

  // The page has loaded its style sheet and its script, and nothing else.
  EXPECT_EQ(page.requests(), (std::vector<std::string>{"quorin://app.invalid/index.html",
                                                       "quorin://app.invalid/games.css",
                                                       "quorin://app.invalid/games.js"}));
}

TEST(PageAccessibility, KeepsTheApplicationsTextsAsTextAndLoadsOnlyItsOwnFiles) {
  expect_page_session({}, remote_texts);
}

}  // namespace
}  // namespace quorin::testing
