// Feed checks and the install flow against the real fixture server, with the install's blocking
// steps (probe, room close, hand-over) played by fakes: each message with its setter, each cancel
// point, the rehearsal, failed jobs, the failed hand-over and a check racing an install.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "published_release.h"
#include "testing/fixture_server.h"
#include "testing/fixture_updater_setup.h"
#include "testing/temp_folder.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace quorin::updates {
namespace {

using namespace std::chrono_literals;
using release_testing::ReleaseSpec;
namespace unsaved = tab_work;

// A status cell whose every published copy is kept, safe from any thread.
struct RecordedStatus {
  // The publish callback takes this on whichever thread sets the status. The racing tests set it
  // from two threads at once, so the list must not be touched without it.
  std::mutex mutex;
  std::vector<UpdateStatus> published;  // guarded by mutex
  // Declared last, so the mutex and the list exist before the cell can publish and are still there
  // until the cell is gone.
  UpdateStatusCell cell;

  // The callback captures this, so the record has to stay where it was built; the mutex member
  // already rules out copying it.
  RecordedStatus()
      : cell(start(), [this](const UpdateStatus& copy) {
          std::lock_guard lock(mutex);
          published.push_back(copy);
        }) {}

  // A configured feed and an installed 0.2.0, so that the 0.3.0 the tests publish counts as an
  // update.
  static UpdateStatus start() {
    UpdateStatus status;
    status.edition = "stable";
    status.configured = true;
    status.fixture = true;
    status.current = "0.2.0";
    return status;
  }
  // The phases published, with repeats of one phase folded.
  std::vector<UpdatePhase> phases() {
    std::lock_guard lock(mutex);
    std::vector<UpdatePhase> seen;
    for (const UpdateStatus& status : published) {
      // Download progress publishes the same phase many times, so only a change is kept:
      // downloading, downloading, confirming gives downloading, confirming. A phase that returns
      // later is listed again, as confirming is on both sides of saving.
      if (seen.empty() || seen.back() != status.phase) seen.push_back(status.phase);
    }
    return seen;
  }
  // Counts every copy without folding, so a test can show that a refused call published nothing at
  // all.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return published.size();
  }
  // Reads the cell and not the list, so it also answers before anything has been published.
  UpdateStatus now() { return update_status_snapshot(cell); }
};

// GoogleTest builds this anew for each test, so the server's scripts and folder never carry over
// between tests. They do carry over between the rows of a loop inside one test, which is why the
// loops make their own RecordedStatus.
class UpdateFlow : public ::testing::Test {
 protected:
  // Makes a new setup at each call. The short timeout is for the test that lets the feed answer
  // too late.
  UpdaterSetup setup(std::chrono::milliseconds timeout = 10s) const {
    return testing::fixture_updater_setup(server, temp / "data", timeout);
  }
  // Replaces the release published before, so a later call decides what the feed offers from then
  // on.
  void publish(ReleaseSpec spec = {}) {
    release_testing::publish_release(server.folder(), server.port(), spec);
  }

  testing::TempFolder temp;
  testing::FixtureServer server;
  RecordedStatus status;
};

// The steps build on each other through the one status: the version found by the third check is
// what keeps the phase at available when the fourth fails.
TEST_F(UpdateFlow, ACheckRecordsEachOutcome) {
  UpdaterSetup no_feed = setup();
  // Without a feed the check is refused before it touches the cell, hence the count of 0 below.
  no_feed.feed.reset();
  EXPECT_EQ(check_for_update(status.cell, no_feed).error(), kUpdatesNotPublished);
  EXPECT_EQ(status.count(), 0u);

  // Nothing has been published on the server yet, and a check takes that as up to date, not as a
  // failure.
  EXPECT_TRUE(check_for_update(status.cell, setup()));
  EXPECT_EQ(status.phases(), (std::vector{UpdatePhase::checking, UpdatePhase::up_to_date}));

  // 23:00 at an offset of -01:00 is midnight UTC on 1 January 1970, so the date is recorded as
  // "0": the offset must be applied, and zero must not be mistaken for a missing date.
  publish({.pub_date = "1969-12-31T23:00:00-01:00"});
  EXPECT_TRUE(check_for_update(status.cell, setup()));
  UpdateStatus now = status.now();
  EXPECT_EQ(now.phase, UpdatePhase::available);
  EXPECT_EQ(now.version, "0.3.0");
  EXPECT_EQ(now.notes, "Faster rooms.");
  EXPECT_EQ(now.date, "0");
  EXPECT_TRUE(now.checked_at.has_value());

  server.script({{"method", "GET"}, {"path", "/updates/latest.json"}, {"status", 404}});
  const std::string no_release = "The update feed names no release for this computer.";
  EXPECT_EQ(check_for_update(status.cell, setup()).error(), no_release);
  EXPECT_EQ(status.now().phase, UpdatePhase::available) << "a version was known";
  EXPECT_EQ(status.now().error, no_release);

  // The feed answers after 3 s and the setup allows 1 s, so the timeout is certain to come first.
  server.script({{"method", "GET"}, {"path", "/updates/latest.json"}, {"delayMs", 3000}});
  EXPECT_EQ(check_for_update(status.cell, setup(1s)).error(),
            "The update download took too long. Check the connection, then try again.");

  // Made while the server still runs, so that after the stop it points at an address where nothing
  // answers.
  const UpdaterSetup gone = setup();
  server.stop();
  // A new record knows no version, so the same kind of failure that left the phase at available
  // above ends in failed here.
  RecordedStatus fresh;
  EXPECT_EQ(check_for_update(fresh.cell, gone).error(),
            "Quorin could not reach the update service. Check the connection, then try again.");
  EXPECT_EQ(fresh.now().phase, UpdatePhase::failed);
}

TEST_F(UpdateFlow, ACheckRefusesWhileAnInstallIsBusyAndOneEndingMidInstallChangesNothing) {
  // No install runs here; the phase in the cell is enough to make the check refuse. The setter
  // itself publishes, so the count is taken after it.
  set_update_downloading(status.cell);
  const std::size_t before = status.count();
  EXPECT_EQ(check_for_update(status.cell, setup()).error(), kUpdateInProgress);
  EXPECT_EQ(status.count(), before);

  // A record of its own, because the shared one is left in downloading by the first half.
  RecordedStatus racing;
  publish();
  // The held answer fixes the order of events: the check cannot finish until release() is called,
  // however the threads are scheduled.
  server.script({{"method", "GET"},
                 {"path", "/updates/latest.json"},
                 {"hold", true},
                 {"bodyFile", "updates/latest.json"}});
  // The check still answers with success, although its result will be dropped because an install
  // has taken over the record.
  std::thread check([&] { EXPECT_TRUE(check_for_update(racing.cell, setup())); });
  while (racing.now().phase != UpdatePhase::checking) std::this_thread::sleep_for(5ms);
  set_update_downloading(racing.cell);  // an install begins while the check waits for the feed
  server.release();
  // The record is read only after the check has ended; before that, an unchanged phase would prove
  // nothing.
  check.join();
  EXPECT_EQ(racing.now().phase, UpdatePhase::downloading);
  // The late result is dropped as a whole: neither the phase nor the time of the check is written.
  EXPECT_EQ(racing.now().checked_at, std::nullopt);
}

// The seam's fakes: what each probe and the room close answer, and what they do meanwhile.
struct FakeSeam {
  // Answers given in order, one for each probe; once they run out, a probe answers Clean.
  std::deque<JobOutcome<TabWork>> probes;
  JobOutcome<RoomClosed> room = RoomClosed(room_closed::Stopped{});
  // Called with the number of the probe, counted from 1, before its answer is taken.
  std::function<void(int probe)> during_probe = [](int) {};
  std::function<void()> during_close = [] {};
  int probes_made = 0;
  // Tells that the close was asked for, not that it succeeded: it is set even in the rows where
  // the room refuses.
  bool room_closed = false;
  bool handed_over = false;

  // The made functions point back at this object, so it must outlive the install, and its fields
  // are read when a step runs rather than when the seam is made.
  InstallSeam seam() {
    InstallSeam made;
    made.probe = [this]() -> JobOutcome<TabWork> {
      // The hook runs while the probe is still under way, so a cancel sent from it arrives before
      // the install sees the answer.
      during_probe(++probes_made);
      if (probes.empty()) return TabWork(unsaved::Clean{});
      auto next = probes.front();
      probes.pop_front();
      return next;
    };
    made.close_room = [this]() -> JobOutcome<RoomClosed> {
      room_closed = true;
      during_close();
      return room;
    };
    made.hand_over = [this](const UpdateClient&, VerifiedInstaller& installer) {
      handed_over = true;
      // The path differs from run to run, so the test of the failed hand-over checks only the text
      // before and after it.
      return updater_error(UpdaterErrorKind::other, "starting " +
                                                        installer.folder.installer().string() +
                                                        " failed: Exec format error (os error 8)");
    };
    return made;
  }
};

TEST_F(UpdateFlow, EachEndOfAnInstallAttemptWithItsSetter) {
  const std::string cancelled =
      "Update cancelled. Nothing was changed; Quorin keeps running as it is.";
  struct Case {
    const char* name;
    // Runs before the install and gets the row's own status too, so that a hook can send a cancel
    // to the right cell.
    std::function<void(FakeSeam&, RecordedStatus&)> arrange;
    std::string message;  // empty: the rehearsal succeeds
    // A refusal or a cancel returns to available. A job that failed outright leaves the phase
    // where it was: confirming for a probe, saving for the room close.
    UpdatePhase phase;
    std::optional<std::string> error;
    // A cancel is told as a notice, a refusal as an error; no row has both.
    std::optional<std::string> notice;
    bool room_closed;
  };
  const Case cases[] = {
      {"rehearsal", [](FakeSeam&, RecordedStatus&) {}, "", UpdatePhase::available, std::nullopt,
       std::nullopt, true},
      {"unsaved work",
       [](FakeSeam& f, RecordedStatus&) { f.probes = {TabWork(unsaved::Unsaved{})}; },
       kUnsavedWorkRefusal, UpdatePhase::available, kUnsavedWorkRefusal, std::nullopt, false},
      {"probe refusal",
       [](FakeSeam& f, RecordedStatus&) {
         // The flow puts its own opening before this reason and its advice after it, as the
         // expected message shows.
         f.probes = {TabWork(unsaved::Refused{"The Quorin tab is still loading."})};
       },
       "Quorin was not updated: The Quorin tab is still loading. Open Quorin in its tab and let it "
       "load, then update again.",
       UpdatePhase::available,
       "Quorin was not updated: The Quorin tab is still loading. Open Quorin in its tab and let it "
       "load, then update again.",
       std::nullopt, false},
      {"second probe finds unsaved work",
       [](FakeSeam& f, RecordedStatus&) {
         // The work is probed again after the room has closed, since it may have changed
         // meanwhile. The refusal therefore comes with the room already closed.
         f.probes = {TabWork(unsaved::Clean{}), TabWork(unsaved::Unsaved{})};
       },
       kUnsavedWorkRefusal, UpdatePhase::available, kUnsavedWorkRefusal, std::nullopt, true},
      {"probe job failed",
       [](FakeSeam& f, RecordedStatus&) { f.probes = {unexpected(std::string("task panicked"))}; },
       "task panicked", UpdatePhase::confirming, std::nullopt, std::nullopt, false},
      {"room refused",
       [](FakeSeam& f, RecordedStatus&) {
         f.room = RoomClosed(room_closed::Failed{"The room did not save in time."});
       },
       "Quorin was not updated: The room did not save in time. Check the room, then update again.",
       UpdatePhase::available,
       "Quorin was not updated: The room did not save in time. Check the room, then update again.",
       std::nullopt, true},
      {"room job failed",
       [](FakeSeam& f, RecordedStatus&) { f.room = unexpected(std::string("task cancelled")); },
       "task cancelled", UpdatePhase::saving, std::nullopt, std::nullopt, true},
      {"cancel during the first probe",
       [](FakeSeam& f, RecordedStatus& s) {
         f.during_probe = [&s](int probe) {
           // The probe itself still answers Clean, so the flag alone must end the attempt, and it
           // does so before the room is asked to close.
           if (probe == 1) request_update_cancel(s.cell);
         };
       },
       cancelled, UpdatePhase::available, std::nullopt, cancelled, false},
      {"cancel during the room close",
       [](FakeSeam& f, RecordedStatus& s) {
         // The close still answers Stopped; the cancel is acted on after it, so the room stays
         // closed although nothing is installed.
         f.during_close = [&s] { request_update_cancel(s.cell); };
       },
       cancelled, UpdatePhase::available, std::nullopt, cancelled, true},
      {"cancel during the second probe",
       [](FakeSeam& f, RecordedStatus& s) {
         f.during_probe = [&s](int probe) {
           // The last point a row cancels at: both probes and the room close are done, and only
           // the move to installing remains.
           if (probe == 2) request_update_cancel(s.cell);
         };
       },
       cancelled, UpdatePhase::available, std::nullopt, cancelled, true},
  };
  publish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedStatus recorded;
    FakeSeam fake;
    c.arrange(fake, recorded);
    std::atomic<bool> busy{false};
    std::atomic<bool> quitting{false};
    // The false in the braces makes this a rehearsal, which goes through each step but the
    // hand-over. The nullopt accepts whichever version the feed offers.
    const auto answer =
        install_update(recorded.cell, {busy, quitting, false}, setup(), fake.seam(), std::nullopt);
    const UpdateStatus now = recorded.now();
    if (c.message.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, now);
      EXPECT_TRUE(now.rehearsed);
      // The two confirming phases are the two probes, with the room close as saving between them.
      EXPECT_EQ(recorded.phases(), (std::vector{UpdatePhase::downloading, UpdatePhase::confirming,
                                                UpdatePhase::saving, UpdatePhase::confirming,
                                                UpdatePhase::installing, UpdatePhase::available}));
      // A rehearsal keeps the finished download's numbers, while a cancel or a refusal clears
      // them.
      EXPECT_EQ(now.received, now.total);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.message);
    }
    EXPECT_EQ(now.phase, c.phase);
    EXPECT_EQ(now.error, c.error);
    EXPECT_EQ(now.notice, c.notice);
    EXPECT_FALSE(now.cancelling);
    EXPECT_EQ(fake.room_closed, c.room_closed);
    EXPECT_FALSE(fake.handed_over);
    // Each way out must give the busy flag back, failed jobs included, or no later install could
    // start.
    EXPECT_FALSE(busy.load());
    EXPECT_FALSE(quitting.load());
    EXPECT_EQ(now.version, "0.3.0");
  }
}

TEST_F(UpdateFlow, TheFeedDecidesWhatIsInstalled) {
  struct Case {
    const char* name;
    // Changes the server shared by the rows, so what one row publishes or withdraws stays until a
    // later row replaces it.
    std::function<void()> arrange;
    // The version the caller asks for; none accepts any offer.
    std::optional<std::string> version;
    std::string message;
    UpdatePhase phase;
    // The version from the feed, not the one asked for: a request for 0.3.0 against an offered
    // 0.4.0 records 0.4.0.
    std::optional<std::string> recorded_version;
  };
  const Case cases[] = {
      {"another version offered", [&] { publish({.version = "0.4.0"}); }, "0.3.0",
       "Quorin 0.4.0 is now offered instead of 0.3.0. Look at the summary, then choose Update and "
       "restart.",
       UpdatePhase::available, "0.4.0"},
      {"an empty version never matches", [&] { publish(); }, "",
       "Quorin 0.3.0 is now offered instead of . Look at the summary, then choose Update and "
       "restart.",
       UpdatePhase::available, "0.3.0"},
      {"nothing offered", [&] { release_testing::withdraw_release(server.folder()); }, std::nullopt,
       kNothingToInstall, UpdatePhase::up_to_date, std::nullopt},
      {"feed failed",
       [&] {
         // The scripted answer is used up by one request, so the next row reads the published feed
         // again.
         server.script({{"method", "GET"}, {"path", "/updates/latest.json"}, {"status", 500}});
       },
       std::nullopt, "The update feed names no release for this computer.", UpdatePhase::failed,
       std::nullopt},
      {"installer missing",
       [&] { publish({.url = release_testing::installer_url(server.port(), "gone")}); },
       std::nullopt,
       "Quorin could not reach the update service. Check the connection, then try again. "
       "(Download request failed with status: 404 Not Found)",
       UpdatePhase::available, "0.3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    RecordedStatus recorded;
    FakeSeam fake;
    std::atomic<bool> busy{false};
    std::atomic<bool> quitting{false};
    const auto answer =
        install_update(recorded.cell, {busy, quitting, true}, setup(), fake.seam(), c.version);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
    const UpdateStatus now = recorded.now();
    EXPECT_EQ(now.phase, c.phase);
    EXPECT_EQ(now.version, c.recorded_version);
    // The row's name picks the branch, so renaming one of these two rows changes what is checked
    // for it.
    if (std::string(c.name).starts_with("another") || std::string(c.name).starts_with("an empty")) {
      EXPECT_EQ(now.notice, c.message);
      EXPECT_TRUE(now.checked_at.has_value());
    } else if (c.phase != UpdatePhase::up_to_date) {
      // For the row that ends up to date, the message is checked only as the answer, not in the
      // record.
      EXPECT_EQ(now.error, c.message);
    }
    // Each of these ends comes before the first probe, so the person's work and room are left
    // alone.
    EXPECT_EQ(fake.probes_made, 0);
    EXPECT_FALSE(busy.load());
  }
}

TEST_F(UpdateFlow, AFailedHandOverGivesBackOnlyItsOwnQuitClaim) {
  publish();
  for (const bool quit_under_way : {false, true}) {
    SCOPED_TRACE(quit_under_way ? "a quit under way" : "no quit");
    RecordedStatus recorded;
    FakeSeam fake;
    std::atomic<bool> busy{false};
    // Starting at true stands for a quit claimed by someone else, which the install must leave in
    // place.
    std::atomic<bool> quitting{quit_under_way};
    InstallSeam seam = fake.seam();
    // Told once, with the claim back: a quit held back by it may run then.
    int told = 0;
    seam.claim_returned = [&] {
      ++told;
      EXPECT_FALSE(quitting.load());
    };
    const auto answer =
        install_update(recorded.cell, {busy, quitting, true}, setup(), seam, "0.3.0");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(fake.handed_over);
    // The install reports a returned claim only if it made the claim itself: once with no quit
    // under way, not at all with one.
    EXPECT_EQ(told, quit_under_way ? 0 : 1);
    EXPECT_TRUE(answer.error().starts_with("The installer could not be started: starting "));
    EXPECT_TRUE(
        answer.error().ends_with(" failed: Exec format error (os error 8). Quorin was not "
                                 "changed."));
    // The version is still known, so the update can be tried again.
    EXPECT_EQ(recorded.now().phase, UpdatePhase::available);
    EXPECT_EQ(recorded.now().error, answer.error());
    EXPECT_EQ(quitting.load(), quit_under_way);
    EXPECT_FALSE(busy.load());
  }
}

// The process's exit comes while the install waits after its download (the unsaved-work probe
// needs the main thread, which the exit holds): it removes the verified installer's folder
// itself, and the hand-over that the install reaches afterwards starts nothing. Once the
// installer has started, the exit leaves its folder.
TEST_F(UpdateFlow, TheExitRemovesAVerifiedInstallerUnlessItsHandOverHasBegun) {
  publish();
  const std::filesystem::path update = temp / "data" / "update";
  // A missing folder gives an empty listing through the error code, and so counts as 0 instead of
  // throwing.
  const auto install_folders = [&] {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(update, error)) {
      count += entry.path().filename().string().starts_with("install-") ? 1 : 0;
    }
    return count;
  };
  for (const bool during_probe : {true, false}) {
    SCOPED_TRACE(during_probe ? "during the probe" : "after the installer started");
    std::filesystem::remove_all(update);
    RecordedStatus recorded;
    UpdaterSetup ending = setup();
    // Shared between the install and the lambda below, which is how the exit reaches a download it
    // did not start.
    ending.downloads = std::make_shared<RunningDownloads>();
    // As the exit does: asks, and waits 2 s at most.
    const auto end_downloads = [&] {
      ending.downloads->ask_all_to_end();
      return ending.downloads->wait_until_ended(std::chrono::steady_clock::now() + 2s);
    };
    FakeSeam fake;
    fake.during_probe = [&](int probe) {
      if (!during_probe || probe != 1) return;
      // A failed ASSERT leaves only this lambda; the install then carries on.
      ASSERT_EQ(install_folders(), 1u) << "no verified installer on disk";
      EXPECT_TRUE(end_downloads());
      EXPECT_EQ(install_folders(), 0u) << "the exit left the verified installer";
    };
    // Empty means that the hand-over was never reached, which is a different failure from a start
    // that was refused.
    std::optional<bool> started;
    InstallSeam seam = fake.seam();
    seam.hand_over = [&](const UpdateClient& updater, VerifiedInstaller& installer) {
      // Uses the real start and not the fake's fixed error, because the start is what must notice
      // that the exit came first.
      const auto run = updater.start_installer(installer);
      started = run.has_value();
      if (!run) return run.error();
      EXPECT_TRUE(end_downloads());
      EXPECT_EQ(install_folders(), 1u) << "the exit removed a started installer's folder";
      // The hand-over has to give back an error even after a good start, so the flow ends as a
      // failure in both passes.
      return updater_error(UpdaterErrorKind::other, "the process ended");
    };
    std::atomic<bool> busy{false};
    std::atomic<bool> quitting{false};
    const auto answer =
        install_update(recorded.cell, {busy, quitting, true}, ending, seam, std::nullopt);
    ASSERT_FALSE(answer);
    ASSERT_TRUE(started.has_value()) << answer.error();
    EXPECT_EQ(*started, !during_probe) << answer.error();
    EXPECT_EQ(install_folders(), during_probe ? 0u : 1u);
  }
}

TEST_F(UpdateFlow, ASecondInstallIsRefusedAndTheFirstIsUndisturbed) {
  // Stands for an install already under way.
  std::atomic<bool> busy{true};
  std::atomic<bool> quitting{false};
  FakeSeam fake;
  const auto answer = install_update(status.cell, {busy, quitting, true}, setup(), fake.seam(), {});
  EXPECT_EQ(answer.error(), kUpdateInProgress);
  // The refused call must not clear a flag it did not set, or a third install could run beside the
  // first.
  EXPECT_TRUE(busy.load());
  EXPECT_EQ(status.count(), 0u);
}

TEST_F(UpdateFlow, ACancelDuringTheDownloadEndsItUnverified) {
  // Six pieces of 1000 bytes with 5 s between them take about 25 s, so the cancel lands well
  // before the end.
  publish({.installer_bytes = std::string(6000, 'd')});
  server.script({{"method", "GET"},
                 {"path", "/updates/installers/quorin-setup-0.3.0"},
                 {"bodyFile", "updates/installers/quorin-setup-0.3.0"},
                 {"chunkBytes", 1000},
                 {"chunkDelayMs", 5000},
                 {"contentType", "application/octet-stream"}});
  std::thread canceller([&] {
    for (;;) {
      const UpdateStatus now = status.now();
      // The phase alone is not enough: it is downloading with 0 received before the first byte.
      // More than 0 shows that the installer itself is arriving.
      if (now.phase == UpdatePhase::downloading && now.received.value_or(0) > 0) break;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(request_update_cancel(status.cell));
  });
  std::atomic<bool> busy{false};
  std::atomic<bool> quitting{false};
  FakeSeam fake;
  const auto answer = install_update(status.cell, {busy, quitting, true}, setup(), fake.seam(), {});
  canceller.join();
  EXPECT_EQ(answer.error(), update_cancelled_message());
  EXPECT_EQ(status.now().phase, UpdatePhase::available);
  EXPECT_EQ(status.now().notice, update_cancelled_message());
  EXPECT_EQ(status.now().received, std::nullopt);
  EXPECT_EQ(fake.probes_made, 0);
  std::error_code error;
  // The update folder may remain, but no part of the cancelled download may be left in it.
  EXPECT_TRUE(!std::filesystem::exists(temp / "data" / "update", error) ||
              std::filesystem::is_empty(temp / "data" / "update"));
}

TEST_F(UpdateFlow, DownloadProgressIsThrottledOnItsClock) {
  publish({.installer_bytes = std::string(4000, 't')});
  server.script({{"method", "GET"},
                 {"path", "/updates/installers/quorin-setup-0.3.0"},
                 {"bodyFile", "updates/installers/quorin-setup-0.3.0"},
                 {"chunkBytes", 1000},
                 {"chunkDelayMs", 20},
                 {"contentType", "application/octet-stream"}});
  // The feed is read directly, without the status, so each copy published in this test comes from
  // the download and has its received count set, as the loop below needs.
  auto checked = check_feed(setup());
  ASSERT_TRUE(checked && checked->release);
  // Every reading of the clock moves it 120 ms on: the first piece and then every other one.
  auto now = std::chrono::steady_clock::time_point() + 10s;
  const DownloadOutcome outcome =
      download_installer(status.cell, *checked->updater, *checked->release, [&] {
        // Time moves with the readings and not with the machine's speed, so the 20 ms between the
        // pieces has no part in the throttling.
        now += 120ms;
        return now;
      });
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded);
  std::vector<std::uint64_t> reported;
  for (const UpdateStatus& copy : status.published) reported.push_back(*copy.received);
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 1000u);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
  // The 4000 bytes come as four pieces, so fewer than four reports show that some were held back.
  EXPECT_LT(reported.size(), 4u) << "pieces 120 ms apart are not each reported";
}

}  // namespace
}  // namespace quorin::updates
