// The page's number formats: a spot of the room (one decimal, halves away from zero, the second
// coordinate left out), megabytes, and the download's progress value.
#include <gtest/gtest.h>

#include <limits>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

// Table rows drive both tests. spots() puts a position into the room's last outcome and compares
// the stage's status line, while downloads() puts byte counts into an update status and compares
// the text and the progress bar. Expected texts are written out in full instead of being computed,
// so a change of wording on the page has to be repeated here.
struct SpotCase {
  std::array<double, 3> position;
  const char* saved;
};

// The middle coordinate never reaches the text. -0.04 rounds to zero and has to appear as 0.0,
// without a minus sign. One coordinate that is NaN or infinite drops the whole parenthesis, even
// when the other one is usable.
const SpotCase kSpots[] = {
    {{1.25, 3, -2.04}, "Saved. The character stays where you left it (1.3, -2.0)."},
    {{-1.25, 0, 0.05}, "Saved. The character stays where you left it (-1.3, 0.1)."},
    {{-0.04, 9, 0.04}, "Saved. The character stays where you left it (0.0, 0.0)."},
    {{std::numeric_limits<double>::quiet_NaN(), 0, 1},
     "Saved. The character stays where you left it."},
    {{0, 0, std::numeric_limits<double>::infinity()},
     "Saved. The character stays where you left it."},
};

void spots(PageSession& page) {
  page.open();
  for (const SpotCase& spot : kSpots) {
    SCOPED_TRACE(spot.saved);
    Snapshot snapshot = ready_snapshot();
    snapshot.room.last = saved_outcome(spot.position);
    page.render(snapshot);
    EXPECT_EQ(page.text("stage-status"), spot.saved);
  }
}

TEST(PageFormats, WritesASpotWithOneDecimalRoundingHalvesAwayFromZero) {
  expect_page_session({}, spots);
}

struct DownloadCase {
  std::optional<std::uint64_t> received;
  std::optional<std::uint64_t> total;
  const char* status;
  nlohmann::json progress;  // its value; null: indeterminate
};

// A megabyte is 1048576 bytes, so 1572864 reads 1.5. The progress value is a rounded percentage:
// 1048576 of 1572864 is 66.7 and gives 67, 1 of 200 is 0.5 and gives 1, and 300 of 200 stops at
// 100. A missing received count is taken as 0, but a missing or zero total leaves no percentage.
const DownloadCase kDownloads[] = {
    {0, 1048576, "Downloading 0.0 MB of 1.0 MB…", 0},
    {1048576, 1572864, "Downloading 1.0 MB of 1.5 MB…", 67},
    {1, 200, "Downloading 0.0 MB of 0.0 MB…", 1},
    {199, 200, "Downloading 0.0 MB of 0.0 MB…", 100},
    {300, 200, "Downloading 0.0 MB of 0.0 MB…", 100},
    {std::nullopt, 1048576, "Downloading 0.0 MB of 1.0 MB…", 0},
    {1572864, std::nullopt, "Downloading 1.5 MB…", nullptr},
    {5, 0, "Downloading 0.0 MB of 0.0 MB…", nullptr},
};

// An indeterminate progress element reports position -1 while its value reads 0, so value alone
// could not tell it from a download at 0 percent.
constexpr char kReadProgress[] = R"((() => {
  const bar = document.getElementById('update-progress');
  return {
    hidden: bar.hidden,
    value: bar.position === -1 ? null : bar.value,
    valueAttribute: bar.hasAttribute('value'),
  };
})())";

void downloads(PageSession& page) {
  page.open();
  for (const DownloadCase& download : kDownloads) {
    SCOPED_TRACE(download.status);
    updates::UpdateStatus status = starting_update_status();
    status.phase = updates::UpdatePhase::downloading;
    status.version = "0.3.0";
    status.received = download.received;
    status.total = download.total;
    page.render_update(status);
    EXPECT_EQ(page.text("update-status"), download.status);
    EXPECT_EQ(page.eval(kReadProgress),
              (nlohmann::json{{"hidden", false},
                              {"value", download.progress},
                              {"valueAttribute", !download.progress.is_null()}}));
  }
}

TEST(PageFormats, WritesMegabytesAndAFiniteProgressValue) {
  expect_page_session({}, downloads);
}

}  // namespace
}  // namespace quorin::testing
