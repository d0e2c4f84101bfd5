// The tab bar in its fullest state, in fixture mode with a room open and an update available,
// at window sizes from the smallest the window allows (640 x 560) up: every pill lies whole
// inside the window and inside the bar, none over another, each keeps its full text in the page
// and as its title, and where room is short the fixture pill gives way, the others staying whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

// The bar's place and every shown thing in it: the mark, each tab and each pill, with its
// rectangle, its text, its title and whether it is shortened: narrower than a copy of it at its
// own width (laid out aside, out of the bar's flow), the part an ellipsis stands for.
constexpr char kReadBar[] = R"((() => {
  const bar = document.querySelector('.tabbar');
  const box = (r) => [r.left, r.top, r.right, r.bottom];
  const shortened = (e) => {
    const whole = e.cloneNode(true);
    whole.removeAttribute('id');
    whole.style.cssText = 'position: absolute; visibility: hidden; width: max-content';
    e.parentElement.appendChild(whole);
    const cut = e.getBoundingClientRect().width + 0.01 < whole.getBoundingClientRect().width;
    whole.remove();
    return cut;
  };
  const items = [bar.querySelector('.mark'), ...bar.querySelectorAll('.tab, .chip')]
    .filter((e) => e.getClientRects().length)
    .map((e) => ({
      name: e.id || e.className,
      pill: e.classList.contains('chip'),
      box: box(e.getBoundingClientRect()),
      text: e.textContent,
      title: e.title,
      shortened: shortened(e),
    }));
  return { bar: box(bar.getBoundingClientRect()), items };
})())";

bool overlap(const nlohmann::json& a, const nlohmann::json& b) {
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

struct EditionCase {
  const char* edition;
  std::vector<std::string> pills;  // the texts of the pills shown, in order
};

void pills_at_every_size(PageSession& page) {
  const EditionCase editions[] = {
      {"stable", {"Room open", "Update available", "Fixture mode · test identity and packs"}},
      {"beta",
       {"Room open", "Update available", "Beta 0.2.0", "Fixture mode · test identity and packs"}},
  };
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{640, 560}, {700, 560}, {800, 600}, {861, 700}, {1024, 768}, {1280, 860}};

  page.open();
  for (const EditionCase& edition : editions) {
    SCOPED_TRACE(edition.edition);
    Snapshot snapshot = ready_snapshot();
    snapshot.fixture = true;
    snapshot.edition = edition.edition;
    snapshot.room.phase = room::RoomPhase::playing;
    snapshot.update = offered_update(updates::UpdatePhase::available);
    page.render(snapshot);
    page.render_update(snapshot.update);
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
      page.window.resize(size.width, size.height);
      page.view.resize(size.width, size.height);
      ASSERT_TRUE(page.wait_until([&] {
        return page.eval("[innerWidth, innerHeight]") == nlohmann::json({size.width, size.height});
      }));
      if (size.width == 640) page.screenshot(std::string("tab-bar-640-") + edition.edition);
      const nlohmann::json read = page.eval(kReadBar);
      ASSERT_TRUE(read.is_object()) << read;
      EXPECT_EQ(read["bar"], nlohmann::json({0, 0, size.width, 44})) << "the bar keeps its place";
      std::vector<std::string> pills;
      const nlohmann::json& items = read["items"];
      for (std::size_t i = 0; i < items.size(); ++i) {
        const nlohmann::json& item = items[i];
        const nlohmann::json& box = item["box"];
        const std::string name = item["name"];
        EXPECT_GE(box[0].get<double>(), 0) << name;
        EXPECT_LE(box[2].get<double>(), size.width) << name << " is cut off at the window's edge";
        EXPECT_GE(box[1].get<double>(), 0) << name;
        EXPECT_LE(box[3].get<double>(), 44) << name << " reaches below the bar";
        for (std::size_t j = 0; j < i; ++j) {
          EXPECT_FALSE(overlap(box, items[j]["box"])) << name << " over " << items[j]["name"];
        }
        if (!item["pill"].get<bool>()) {
          EXPECT_FALSE(item["shortened"].get<bool>())
              << name << ": the mark and the tabs stay whole";
          continue;
        }
        pills.push_back(item["text"]);
        EXPECT_EQ(item["title"], item["text"]) << name << ": the full text as its title";
        // Wide windows show every text whole; narrower ones shorten the fixture pill alone.
        if (size.width >= 1024 || name != "fixture") {
          EXPECT_FALSE(item["shortened"].get<bool>()) << name << " is shortened";
        }
      }
      EXPECT_EQ(pills, edition.pills);
    }
  }
}

TEST(PageTabBar, EveryPillStaysInsideTheBarFromTheSmallestWindowUp) {
  PageSessionOptions options;
  options.width = 640;
  options.height = 560;
  expect_page_session(options, pills_at_every_size);
}

}  // namespace
}  // namespace quorin::testing
