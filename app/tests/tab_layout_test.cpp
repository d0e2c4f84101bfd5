// The tab bar's height in physical pixels and the page's navigation rule: pure rules, no window.
#include <gtest/gtest.h>

#include <QUrl>
#include <cstdint>
#include <limits>

#include "main/main_window.h"
#include "main/tabs.h"

namespace quorin::app {
namespace {

// The bar is 44 pixels times the scale: 44 x 1.25 = 55, and 44 x 1.375 = 60.5, which becomes 61.
// The limit to the window's height comes last, so a window 30 high gets a bar of 30.
TEST(TabBarHeight, RoundsHalfAwayFromZeroSaturatesThenLimitsToTheHeight) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double scale;
    std::uint32_t height;
    std::uint32_t bar;
  };
  // A scale that is not a number, negative or zero gives no bar; an infinite one fills the height,
  // even at the largest 32-bit value.
  const Case cases[] = {
      {1.0, 860, 44},    {1.25, 1075, 55}, {1.5, 1290, 66},
      {1.375, 1183, 61},  // 60.5 rounds up, not to even
      {kNan, 860, 0},    {-1.0, 860, 0},   {0.0, 860, 0},
      {kInf, 860, 860},  {1e12, 860, 860}, {kInf, 4294967295u, 4294967295u},
      {1.0, 30, 30},     {1.0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tab_bar_height(c.scale, c.height), c.bar) << c.scale << " " << c.height;
  }
}

TEST(TabBarHeight, TheWebsiteLiesBelowTheBar) {
  struct Case {
    framework::PhysicalSize size;
    double scale;
    framework::PhysicalRect website;
  };
  // The website starts where the bar ends and takes the rest: 860 - 44 = 816. In a window 20 high
  // the bar takes it all, and the unsigned height must stop at 0 instead of wrapping.
  const Case cases[] = {
      {{1280, 860}, 1.0, {0, 44, 1280, 816}},
      {{1920, 1290}, 1.5, {0, 66, 1920, 1224}},
      {{0, 0}, 1.0, {0, 0, 0, 0}},  // a minimized window: the website gets y = H, height 0
      {{1280, 20}, 1.0, {0, 20, 1280, 0}},
  };
  for (const Case& c : cases) {
    const framework::PhysicalRect bounds = website_bounds(c.size, c.scale);
    EXPECT_EQ(bounds.x, c.website.x);
    EXPECT_EQ(bounds.y, c.website.y);
    EXPECT_EQ(bounds.width, c.website.width);
    EXPECT_EQ(bounds.height, c.website.height);
  }
}

TEST(PageNavigation, OnlyTheApplicationsOwnSchemeAndHostTogether) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // Path, query and fragment do not matter. The host must match whole, so a longer one that merely
  // begins with app.invalid is refused, as is the right host under https.
  const Case cases[] = {
      {"quorin://app.invalid/index.html", true},
      {"quorin://app.invalid/games.js?x#y", true},
      {"quorin://other.invalid/", false},
      {"quorin://app.invalid.example/", false},
      {"https://app.invalid/", false},
      {"http://app.invalid/index.html", false},
      {"https://example.test/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allow_page_navigation(QUrl(QString::fromLatin1(c.address))), c.allowed) << c.address;
  }
}

// Compared as text, not as pointers. The snapshot's tab carries the same two names.
TEST(TabNames, AreThePagesOwn) {
  EXPECT_STREQ(tab_name(true), "games");
  EXPECT_STREQ(tab_name(false), "quorin");
}

}  // namespace
}  // namespace quorin::app
