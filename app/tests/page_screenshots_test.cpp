// A screenshot of each state the page shows, in page-shots/ of the build folder, with the
// colours of its fixed parts checked in the pixels the X server holds.
#include <gtest/gtest.h>

#include <QColor>
#include <functional>

#include "quorin/games/pack_update.h"
#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using room::RoomPhase;
using updates::UpdatePhase;

// Rows are rendered on one page, in table order: setup edits a ready snapshot, the dialog is
// opened where the row asks for it, the screenshot is taken and the dialog is closed again. Two
// shots that need more than a snapshot follow the table, a rejected pack after a click on the
// update button and the focus ring after Tab presses.
struct ShotCase {
  const char* name;
  std::function<void(Snapshot&)> setup;
  bool dialog = false;  // the update dialog is open over the page
};

const ShotCase kShots[] = {
    {"signed-out",
     [](Snapshot& s) {
       // The identity and signed_in are separate fields of the snapshot: the first decides who is
       // shown as playing, the second the text about pack downloads. A signed-out page needs both.
       s.identity = website::identity::SignedOut{};
       s.signed_in = false;
     }},
    {"no-pack",
     [](Snapshot& s) {
       s.current.reset();
       s.previous.reset();
       s.history.clear();
     }},
    {"ready",
     [](Snapshot& s) {
       s.save = {{"position", {4.25, 0, -1.5}}};
     }},
    {"preparing", [](Snapshot& s) { s.room.phase = RoomPhase::checking; }},
    {"playing", [](Snapshot& s) { s.room.phase = RoomPhase::playing; }},
    {"saved",
     [](Snapshot& s) {
       s.room.last = saved_outcome({1.25, 3, -2.04});
       s.save = {{"position", {1.25, 3, -2.04}}};
     }},
    {"failed-with-return",
     [](Snapshot& s) {
       room::RoomOutcome failed = room::failed_outcome(
           "The room pack no longer verifies (its digest does not match). Return to the previous "
           "version to keep playing.");
       // The flag on the outcome is what offers the return; the message alone is only text.
       failed.use_previous = true;
       s.room.last = failed;
       s.current = refused_pack(3, "The room pack no longer verifies (its digest does not match).");
     }},
    {"broken-pack",
     [](Snapshot& s) {
       s.current = refused_pack(3, "The room pack no longer verifies (its digest does not match).");
       // With the previous pack refused as well, there is no kept pack to return to, unlike in the
       // row before.
       s.previous = refused_pack(2, "The signature did not verify: unknown key.");
     }},
    {"update-offered", [](Snapshot& s) { s.update = offered_update(UpdatePhase::available); },
     true},
    {"downloading-50",
     [](Snapshot& s) {
       s.update = offered_update(UpdatePhase::downloading);
       // 1048576 of 2097152 bytes is the 50 percent in the row's name.
       s.update.received = 1048576;
       s.update.total = 2097152;
     },
     true},
    {"cancelling",
     [](Snapshot& s) {
       s.update = offered_update(UpdatePhase::downloading);
       s.update.received = 524288;
       s.update.total = 2097152;
       s.update.cancelling = true;
     },
     true},
    {"installing", [](Snapshot& s) { s.update = offered_update(UpdatePhase::installing); }, true},
    {"update-failed",
     [](Snapshot& s) {
       s.update.phase = UpdatePhase::failed;
       s.update.error = "Could not reach the update server (connection refused).";
     },
     true},
};

QColor pixel(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

// QColor::name() gives "#rrggbb" in lower case and without alpha, so expected colours must be
// written in that form; "#16211C" would not match.
void expect_colour(const QImage& image, int x, int y, const char* colour, const char* what) {
  EXPECT_EQ(pixel(image, x, y).name().toStdString(), colour) << what << " at " << x << "," << y;
}

// The stage, the bar and the selected tab: checked where the page is not under the dialog.
void check_page_colours(PageSession& page, const QImage& image) {
  // The stage is sampled 30 pixels in from two opposite corners, away from its edges. Anything the
  // page later draws at those points would fail the check even if the background were unchanged.
  const PageSession::Box stage = page.box("stage");
  expect_colour(image, stage.x + 30, stage.y + 30, "#16211c", "stage");
  expect_colour(image, stage.x + stage.width - 30, stage.y + stage.height - 30, "#16211c", "stage");
  // This point is fixed relative to the image's centre, not to an element, so it has to stay free
  // of tabs and chips.
  expect_colour(image, image.width() / 2 + 80, 6, "#f7f8f3", "tab bar");
  const PageSession::Box tab = page.box("tab-games");
  // Two pixels above the tab's lower edge is where the selection colour is expected, so callers
  // must have the Games tab selected.
  expect_colour(image, tab.x + tab.width / 2, tab.y + tab.height - 2, "#234b3a", "selected tab");
}

void screenshots(PageSession& page) {
  page.open();
  for (const ShotCase& shot : kShots) {
    SCOPED_TRACE(shot.name);
    const Snapshot snapshot = ready_snapshot_with(shot.setup);
    page.render(snapshot);
    page.render_update(snapshot.update);
    if (shot.dialog) {
      page.click("update-chip");
      if (snapshot.update.phase == UpdatePhase::failed) page.app.send("check-app-update");
      // The answer repeats the row's own update status, so a check made while the dialog is open
      // reports the state that is being photographed.
      page.app.answer("app_update_check", Reply::with(update_answer(snapshot.update)));
      page.settle();
      // A failed ASSERT returns from the whole function, so the remaining rows and the two later
      // shots are not taken.
      ASSERT_EQ(page.eval("document.getElementById('update-dialog').open"), true);
    }
    const QImage image = page.screenshot(shot.name);
    ASSERT_FALSE(image.isNull());
    if (!shot.dialog) check_page_colours(page, image);
    if (shot.dialog) {
      // The page is shared, so a dialog left open would cover the next row's screenshot and the
      // points its colours are read from.
      page.eval("document.getElementById('update-dialog').close()");
      page.settle();
    }
  }

  SCOPED_TRACE("pack rejected");
  // The last table row left a failed update on the page. The ready snapshot puts back a state in
  // which the update button is enabled, which the click below depends on.
  page.render(ready_snapshot());
  page.app.answer("games_update",
                  Reply::with(games::write_pack_update_outcome(
                                  games::PackRejected{4,
                                                      {games::RejectionKind::failed_to_start,
                                                       "the player ended with exit code 3"},
                                                      "The new pack did not start (the player "
                                                      "ended with exit code 3).",
                                                      3})
                                  .value()));
  // The count is taken before the click, so that the wait is for a refresh that follows it. Taken
  // afterwards, it could already include that refresh.
  const std::size_t refreshes = page.app.count("games_status");
  page.click("update");
  ASSERT_TRUE(page.wait_for_call("games_status", refreshes));
  page.settle();
  check_page_colours(page, page.screenshot("pack-rejected"));

  // The earlier trace is still in scope, so a failure from here on prints "pack rejected" as well
  // as this one.
  SCOPED_TRACE("focus ring");
  page.focus("tab-games");
  // Each press waits for the focus to move before the next is sent. Four presses are the limit,
  // and the assertion after the loop decides whether the button was reached.
  for (int presses = 0; presses < 4 && page.focused() != "previous"; ++presses) {
    const std::string from = page.focused();
    page.key(Qt::Key_Tab);
    page.wait_until([&] { return page.focused() != from; });
  }
  ASSERT_EQ(page.focused(), "previous") << "Tab from Games: Play, then Return to it";
  // The ring shows only while the window holds the keyboard focus, which another test's window
  // on the same display may take for a moment.
  const auto ring_shown = [&] {
    // Activation is repeated on each poll, so focus lost to another window between two polls is
    // asked for again.
    page.window.activateWindow();
    return page.eval("document.hasFocus() && document.activeElement.matches(':focus-visible')") ==
           true;
  };
  ASSERT_TRUE(page.wait_until(ring_shown));
  const QImage ring = page.screenshot("focus-ring");
  const PageSession::Box focused = page.box("previous");
  // The ring lies outside the button's box, so the samples do too: for a box at x 100 that is 80
  // wide, they are at x 96 beside it and at x 140 below it.
  expect_colour(ring, focused.x - 4, focused.y + focused.height / 2, "#a27438", "focus ring");
  expect_colour(ring, focused.x + focused.width / 2, focused.y + focused.height + 3, "#a27438",
                "focus ring");
  check_page_colours(page, ring);
}

TEST(PageScreenshots, ShowsEachStateWithItsColours) {
  expect_page_session({}, screenshots);
}

}  // namespace
}  // namespace quorin::testing
