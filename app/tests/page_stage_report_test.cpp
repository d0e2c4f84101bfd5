// The stage report: the rectangle the room's window covers, in device pixels relative to the
// page's viewport, with whether it is visible; one call per burst, and at once when hidden.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

constexpr char kForceStage[] = R"((() => {
  const style = document.getElementById('stage').style;
  Object.assign(style, { position: 'fixed', left: '340px', top: '60px', width: '600px',
                         height: '400px', minHeight: '0', boxSizing: 'border-box' });
  return 0;
})())";

nlohmann::json last_report(PageSession& page) {
  const std::vector<Call> reports = page.app.calls_of("room_stage");
  return reports.empty() ? nlohmann::json() : reports.back().args;
}

nlohmann::json report(double x, double y, double width, double height, bool visible) {
  return {{"height", height}, {"visible", visible}, {"width", width}, {"x", x}, {"y", y}};
}

// Two animation frames: a report requested before them has gone out.
void frames(PageSession& page) {
  page.eval(
      "(window.__frames = 0, requestAnimationFrame(() => requestAnimationFrame(() => "
      "{ window.__frames = 2; })), 0)");
  ASSERT_TRUE(page.wait_until([&] { return page.eval("window.__frames") == 2; }));
  page.settle();
}

bool reported(PageSession& page, const nlohmann::json& expected) {
  return page.wait_until([&] { return last_report(page) == expected; });
}

void at_ratio_one(PageSession& page) {
  page.open();
  frames(page);
  const nlohmann::json rect = page.eval(
      "(() => { const r = document.getElementById('stage').getBoundingClientRect(); "
      "return [r.x, r.y, r.width, r.height]; })()");
  ASSERT_TRUE(rect.is_array());
  EXPECT_EQ(rect[0], 16);
  EXPECT_EQ(rect[1], 60) << "below the 44 px bar and the panel's padding";
  EXPECT_EQ(last_report(page), report(rect[0], rect[1], rect[2], rect[3], true));

  page.eval(kForceStage);
  EXPECT_TRUE(reported(page, report(340, 60, 600, 400, true))) << last_report(page);

  // A burst inside one frame: the stage resized three times and the window's resize event.
  frames(page);
  std::size_t before = page.app.count("room_stage");
  page.eval(R"((() => {
    const style = document.getElementById('stage').style;
    for (const width of ['610px', '620px', '630px']) {
      style.width = width;
      window.dispatchEvent(new Event('resize'));
    }
    return 0;
  })())");
  frames(page);
  frames(page);
  EXPECT_EQ(page.app.count("room_stage"), before + 1);
  EXPECT_EQ(last_report(page), report(340, 60, 630, 400, true));

  // The view resized several times in a row: the last report is the last size. (The engine
  // may deliver the sizes in more than one frame.)
  page.eval("(document.getElementById('stage').style.cssText = '', 0)");
  for (int width : {1100, 1150, 1200}) page.view.resize(width, 800);
  EXPECT_TRUE(reported(page, report(16, 60, 812, 676, true))) << last_report(page);

  page.app.send("tab", {{"tab", "quorin"}});
  EXPECT_TRUE(reported(page, report(0, 0, 0, 0, false)));

  // A hidden document runs no animation frame: the report goes out at once.
  page.app.send("tab", {{"tab", "games"}});
  frames(page);
  ASSERT_EQ(last_report(page).value("visible", false), true);
  const nlohmann::json shown = last_report(page);
  page.view.hide();
  ASSERT_TRUE(page.wait_until([&] { return last_report(page).value("visible", true) == false; }));
  nlohmann::json hidden = shown;
  hidden["visible"] = false;
  EXPECT_EQ(last_report(page), hidden);
  page.view.show();
  EXPECT_TRUE(reported(page, shown));
}

TEST(PageStageReport, ReportsTheStagesRectangleOncePerFrameAndAtOnceWhenHidden) {
  expect_page_session({}, at_ratio_one);
}

void at_ratio_one_and_a_half(PageSession& page) {
  page.open();
  EXPECT_EQ(page.eval("window.devicePixelRatio"), 1.5);
  page.eval(kForceStage);
  EXPECT_TRUE(reported(page, report(510, 90, 900, 600, true))) << last_report(page);
  page.app.send("tab", {{"tab", "quorin"}});
  EXPECT_TRUE(reported(page, report(0, 0, 0, 0, false))) << last_report(page);
}

TEST(PageStageReport, MultipliesByTheDevicePixelRatio) {
  // The scale must be known before the application starts: the session's process inherits it.
  setenv("QT_SCALE_FACTOR", "1.5", 1);
  PageSessionOptions options;
  options.width = 1000;
  options.height = 700;
  expect_page_session(options, at_ratio_one_and_a_half);
  unsetenv("QT_SCALE_FACTOR");
}

}  // namespace
}  // namespace quorin::testing
