#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "updates/update_settings.h"
#include "updates/update_status_cell.h"

namespace quorin::updates {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

// Every field holds a value of its own, so that a setter's changes and what it keeps both show.
UpdateStatus full_status(UpdatePhase phase = UpdatePhase::available) {
  UpdateStatus status;
  status.phase = phase;
  status.edition = "beta";
  status.configured = true;
  status.fixture = true;
  status.current = "0.2.0";
  status.version = "0.3.0";
  status.notes = "notes";
  status.date = "1690000000";
  status.error = "an old error";
  status.notice = "an old notice";
  status.cancelling = true;
  status.received = 10;
  status.total = 20;
  status.checked_at = 5;
  status.rehearsed = true;
  return status;
}

// A cell over `initial` whose published copies are kept.
struct Recorder {
  std::vector<UpdateStatus> published;
  UpdateStatusCell cell;

  explicit Recorder(
      UpdateStatus initial, games::UnixClock clock = [] { return static_cast<std::int64_t>(kNow); })
      : cell(
            std::move(initial), [this](const UpdateStatus& copy) { published.push_back(copy); },
            std::move(clock)) {}
};

TEST(UpdateStatusJson, StartUpRecordInDeclaredOrder) {
  auto made =
      new_update_settings(check_update_address("https://quorin.example/latest.json").value(),
                          std::nullopt, "stable", "0.2.0");
  EXPECT_EQ(update_status_json(made.status).dump(),
            R"({"phase":"idle","edition":"stable","configured":true,"fixture":false,)"
            R"("current":"0.2.0","version":null,"notes":null,"date":null,"error":null,)"
            R"("notice":null,"cancelling":false,"received":null,"total":null,)"
            R"("checkedAt":null,"rehearsed":false})");
}

TEST(UpdateStatusJson, SnapshotValueHasTheSameKeysSorted) {
  const UpdateStatus status = full_status(UpdatePhase::up_to_date);
  const nlohmann::json value = update_status_value(status);
  EXPECT_EQ(value.dump(),
            R"({"cancelling":true,"checkedAt":5,"configured":true,"current":"0.2.0",)"
            R"("date":"1690000000","edition":"beta","error":"an old error","fixture":true,)"
            R"("notes":"notes","notice":"an old notice","phase":"up-to-date","received":10,)"
            R"("rehearsed":true,"total":20,"version":"0.3.0"})");
  EXPECT_EQ(nlohmann::json(update_status_json(status)), value);
}

TEST(UpdateStatusJson, PhaseNames) {
  const std::vector<std::pair<UpdatePhase, std::string>> names = {
      {UpdatePhase::idle, "idle"},
      {UpdatePhase::checking, "checking"},
      {UpdatePhase::up_to_date, "up-to-date"},
      {UpdatePhase::available, "available"},
      {UpdatePhase::downloading, "downloading"},
      {UpdatePhase::confirming, "confirming"},
      {UpdatePhase::saving, "saving"},
      {UpdatePhase::installing, "installing"},
      {UpdatePhase::failed, "failed"},
  };
  for (const auto& [phase, name] : names) EXPECT_EQ(update_phase_name(phase), name);
}

struct SetterCase {
  const char* name;
  UpdatePhase start;
  std::function<void(UpdateStatusCell&)> apply;
  std::function<void(UpdateStatus&)> expect;  // applied to full_status(start)
};

const Release kRelease{"0.4.0", std::nullopt, "1700000001"};

const SetterCase kSetterCases[] = {
    {"received", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_received(c, 7, std::nullopt); },
     [](UpdateStatus& s) {
       s.received = 7;
       s.total.reset();
     }},
    {"offered", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_offered(c, kRelease, "Another version."); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.version = "0.4.0";
       s.notes.reset();
       s.date = "1700000001";
       s.notice = "Another version.";
       s.received.reset();
       s.total.reset();
       s.checked_at = kNow;
     }},
    {"release", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_release(c, "0.5.0", std::string("new notes")); },
     [](UpdateStatus& s) {
       s.version = "0.5.0";
       s.notes = "new notes";
     }},
    {"downloaded", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_downloaded(c, 99); },
     [](UpdateStatus& s) {
       s.received = 99;
       s.total = 99;
     }},
    {"nothing_to_install", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_nothing_to_install(c); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::up_to_date;
       s.version.reset();
       s.notes.reset();
       s.date.reset();
       s.received.reset();
       s.total.reset();
       s.checked_at = kNow;
     }},
    {"checking", UpdatePhase::failed, [](UpdateStatusCell& c) { begin_update_check(c); },
     [](UpdateStatus& s) { s.phase = UpdatePhase::checking; }},
    {"available", UpdatePhase::checking,
     [](UpdateStatusCell& c) { set_update_available(c, kRelease); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.version = "0.4.0";
       s.notes.reset();
       s.date = "1700000001";
       s.error.reset();
       s.notice.reset();
       s.received.reset();
       s.total.reset();
       s.rehearsed = false;
       s.checked_at = kNow;
     }},
    {"up_to_date", UpdatePhase::checking, [](UpdateStatusCell& c) { set_update_up_to_date(c); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::up_to_date;
       s.version.reset();
       s.notes.reset();
       s.date.reset();
       s.error.reset();
       s.notice.reset();
       s.rehearsed = false;
       s.checked_at = kNow;
     }},
    {"check_failed_with_version", UpdatePhase::checking,
     [](UpdateStatusCell& c) { set_update_check_failed(c, "No feed."); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.error = "No feed.";
       s.checked_at = kNow;
     }},
    {"downloading", UpdatePhase::available, [](UpdateStatusCell& c) { set_update_downloading(c); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::downloading;
       s.cancelling = false;
       s.error.reset();
       s.notice.reset();
       s.received = 0;
       s.total.reset();
       s.rehearsed = false;
     }},
    {"install_failed_with_version", UpdatePhase::downloading,
     [](UpdateStatusCell& c) { set_update_install_failed(c, "Broken."); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.error = "Broken.";
       s.received.reset();
       s.total.reset();
     }},
    {"confirming", UpdatePhase::downloading, [](UpdateStatusCell& c) { set_update_confirming(c); },
     [](UpdateStatus& s) { s.phase = UpdatePhase::confirming; }},
    {"saving", UpdatePhase::confirming, [](UpdateStatusCell& c) { set_update_saving(c); },
     [](UpdateStatus& s) { s.phase = UpdatePhase::saving; }},
    {"cancelled", UpdatePhase::saving, [](UpdateStatusCell& c) { set_update_cancelled(c); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.cancelling = false;
       s.error.reset();
       s.notice = kUpdateCancelledNotice;
       s.received.reset();
       s.total.reset();
     }},
    {"refused", UpdatePhase::confirming,
     [](UpdateStatusCell& c) { set_update_refused(c, "Unsaved work."); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.cancelling = false;
       s.error = "Unsaved work.";
       s.notice.reset();
       s.received.reset();
       s.total.reset();
     }},
    {"rehearsed", UpdatePhase::installing, [](UpdateStatusCell& c) { set_update_rehearsed(c); },
     [](UpdateStatus& s) {
       s.phase = UpdatePhase::available;
       s.cancelling = false;
       s.error.reset();
       s.notice.reset();
       s.rehearsed = true;
     }},
};

void PrintTo(const SetterCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateSetter : public testing::TestWithParam<SetterCase> {};

TEST_P(UpdateSetter, ChangesItsFieldsKeepsTheRestAndPublishesOnce) {
  const SetterCase& c = GetParam();
  Recorder recorder(full_status(c.start));
  c.apply(recorder.cell);
  UpdateStatus expected = full_status(c.start);
  c.expect(expected);
  EXPECT_EQ(update_status_json(recorder.cell.snapshot()), update_status_json(expected));
  ASSERT_EQ(recorder.published.size(), 1u);
  EXPECT_EQ(recorder.published.front(), expected);
}

INSTANTIATE_TEST_SUITE_P(Setters, UpdateSetter, testing::ValuesIn(kSetterCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UpdateSetterFailure, WithoutAVersionEndsInFailedAndKeepsTheNotice) {
  UpdateStatus start = full_status(UpdatePhase::checking);
  start.version.reset();
  Recorder check(start);
  set_update_check_failed(check.cell, "Offline.");
  EXPECT_EQ(check.cell.snapshot().phase, UpdatePhase::failed);
  EXPECT_EQ(check.cell.snapshot().notice, "an old notice");
  EXPECT_EQ(check.cell.snapshot().checked_at, kNow);

  Recorder install(start);
  set_update_install_failed(install.cell, "Offline.");
  EXPECT_EQ(install.cell.snapshot().phase, UpdatePhase::failed);
  EXPECT_EQ(install.cell.snapshot().notice, "an old notice");
  EXPECT_EQ(install.cell.snapshot().checked_at, 5u);
}

TEST(UpdateSetterClock, BeforeNineteenSeventyStampsZero) {
  Recorder recorder(full_status(), [] { return std::int64_t{-86'400}; });
  set_update_up_to_date(recorder.cell);
  EXPECT_EQ(recorder.cell.snapshot().checked_at, 0u);
}

TEST(UpdateCancel, TakesEffectOnlyWhileDownloadingConfirmingOrSaving) {
  const std::vector<std::pair<UpdatePhase, bool>> phases = {
      {UpdatePhase::idle, false},       {UpdatePhase::checking, false},
      {UpdatePhase::up_to_date, false}, {UpdatePhase::available, false},
      {UpdatePhase::downloading, true}, {UpdatePhase::confirming, true},
      {UpdatePhase::saving, true},      {UpdatePhase::installing, false},
      {UpdatePhase::failed, false},
  };
  for (const auto& [phase, cancellable] : phases) {
    SCOPED_TRACE(std::string(update_phase_name(phase)));
    UpdateStatus start = full_status(phase);
    start.cancelling = false;
    Recorder recorder(start);
    EXPECT_EQ(request_update_cancel(recorder.cell), cancellable);
    EXPECT_EQ(recorder.cell.snapshot().cancelling, cancellable);
    EXPECT_EQ(recorder.published.size(), cancellable ? 1u : 0u);
    if (cancellable) {
      // A second request answers true and publishes again.
      EXPECT_TRUE(request_update_cancel(recorder.cell));
      EXPECT_EQ(recorder.published.size(), 2u);
      EXPECT_TRUE(update_cancelling(recorder.cell));
    } else {
      EXPECT_EQ(recorder.cell.snapshot(), start);
    }
  }
}

TEST(UpdateInstalling, MovesOnOnlyWithoutAPendingCancel) {
  for (UpdatePhase phase :
       {UpdatePhase::downloading, UpdatePhase::confirming, UpdatePhase::saving}) {
    UpdateStatus start = full_status(phase);
    start.cancelling = false;
    Recorder go(start);
    EXPECT_TRUE(set_update_installing(go.cell));
    EXPECT_EQ(go.cell.snapshot().phase, UpdatePhase::installing);
    EXPECT_EQ(go.published.size(), 1u);

    Recorder cancelled(start);
    ASSERT_TRUE(request_update_cancel(cancelled.cell));
    EXPECT_FALSE(set_update_installing(cancelled.cell));
    EXPECT_EQ(cancelled.cell.snapshot().phase, phase);
    EXPECT_EQ(cancelled.published.size(), 1u);  // the cancel only
  }
  for (UpdatePhase phase :
       {UpdatePhase::idle, UpdatePhase::available, UpdatePhase::installing, UpdatePhase::failed}) {
    UpdateStatus start = full_status(phase);
    start.cancelling = false;
    Recorder recorder(start);
    EXPECT_FALSE(set_update_installing(recorder.cell));
    EXPECT_EQ(recorder.cell.snapshot(), start);
    EXPECT_TRUE(recorder.published.empty());
  }
}

TEST(UpdateCheckSetters, ChangeNothingWhileAnInstallIsBusy) {
  const std::vector<std::pair<UpdatePhase, bool>> phases = {
      {UpdatePhase::idle, false},       {UpdatePhase::checking, false},
      {UpdatePhase::up_to_date, false}, {UpdatePhase::available, false},
      {UpdatePhase::downloading, true}, {UpdatePhase::confirming, true},
      {UpdatePhase::saving, true},      {UpdatePhase::installing, true},
      {UpdatePhase::failed, false},
  };
  const std::vector<std::function<void(UpdateStatusCell&)>> outcomes = {
      [](UpdateStatusCell& c) { set_update_available(c, kRelease); },
      [](UpdateStatusCell& c) { set_update_up_to_date(c); },
      [](UpdateStatusCell& c) { set_update_check_failed(c, "Offline."); },
  };
  for (const auto& [phase, busy] : phases) {
    SCOPED_TRACE(std::string(update_phase_name(phase)));
    Recorder start(full_status(phase));
    EXPECT_EQ(begin_update_check(start.cell), !busy);
    EXPECT_EQ(start.cell.snapshot().phase, busy ? phase : UpdatePhase::checking);
    EXPECT_EQ(start.published.size(), busy ? 0u : 1u);
    for (const auto& outcome : outcomes) {
      Recorder recorder(full_status(phase));
      outcome(recorder.cell);
      EXPECT_EQ(recorder.published.empty(), busy);
      if (busy) {
        EXPECT_EQ(recorder.cell.snapshot(), full_status(phase));
      }
    }
  }
}

TEST(UpdateDownload, StartsAtZeroOfUnknownAndEndsAtTheCount) {
  Recorder recorder(full_status());
  set_update_downloading(recorder.cell);
  EXPECT_EQ(update_status_json(recorder.cell.snapshot())["received"], 0);
  EXPECT_TRUE(update_status_json(recorder.cell.snapshot())["total"].is_null());
  set_update_downloaded(recorder.cell, 1234);
  EXPECT_EQ(recorder.cell.snapshot().received, 1234u);
  EXPECT_EQ(recorder.cell.snapshot().total, 1234u);
}

}  // namespace
}  // namespace quorin::updates
