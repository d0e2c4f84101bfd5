// The self-update's three automation actions through the real application against the fixture
// server's release feed: report bytes and exit codes, and the installer really started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "automation_session.h"
#include "published_release.h"
#include "quorin/platform/environment.h"
#include "testing/temp_folder.h"

namespace quorin::app::automation_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using release_testing::ReleaseSpec;

// Adds a release feed to the session. A test chooses whether the fixture names a feed and,
// separately, whether a release is published there, because the two lead to different reports.
class UpdateActions : public AutomationSession {
 protected:
  void with_feed() { release_testing::add_updates_to_fixture(server); }
  void publish(ReleaseSpec spec = {}) {
    release_testing::publish_release(server.folder(), server.port(), spec);
  }
  void expect_report(const QuorinRun& run, int exit_code, const std::string& report) {
    EXPECT_EQ(run.exit_code, exit_code);
    // A missing report becomes a readable text, so the comparison fails with a clear message
    // instead of reading an empty optional.
    EXPECT_EQ(run.report.value_or("(no report)"), report);
  }
};

// Without a feed the errors differ by action: the check says that updates are not published, while
// prepare and install say that there is nothing to install. All of them exit with 1.
TEST_F(UpdateActions, WithoutAFeedNothingIsCheckedOrInstalled) {
  expect_report(
      run({"--automation", "app-update-check"}), 1,
      "{\n  \"error\": \"Updates are not published for this build yet.\",\n  \"ok\": false\n}");
  for (const char* action : {"app-update-prepare", "app-update-install"}) {
    expect_report(run({"--automation", action}), 1,
                  "{\n  \"error\": \"Quorin is up to date; there is nothing to install.\",\n  "
                  "\"ok\": false\n}");
  }
}

// Takes one feed through three states. With no release published the check succeeds and reports
// available as false; after publishing it adds the note and version 0.3.0; a 404 from the feed is
// an error with exit code 1.
TEST_F(UpdateActions, ACheckReportsWhatTheFeedOffers) {
  with_feed();
  expect_report(run({"--automation", "app-update-check"}), 0,
                "{\n  \"ok\": true,\n  \"result\": {\n    \"available\": false,\n    \"current\": "
                "\"0.2.0\",\n    \"edition\": \"stable\"\n  }\n}");
  publish();
  expect_report(run({"--automation", "app-update-check"}), 0,
                "{\n  \"ok\": true,\n  \"result\": {\n    \"available\": true,\n    \"current\": "
                "\"0.2.0\",\n    \"edition\": \"stable\",\n    \"note\": \"Faster rooms.\",\n    "
                "\"version\": \"0.3.0\"\n  }\n}");
  // The scripted answer takes the place of the published feed for this path, so the release on
  // disk no longer counts.
  server.script({{"method", "GET"}, {"path", "/updates/latest.json"}, {"status", 404}});
  expect_report(run({"--automation", "app-update-check"}), 1,
                "{\n  \"error\": \"The update feed names no release for this computer.\",\n  "
                "\"ok\": false\n}");
}

TEST_F(UpdateActions, PrepareRehearsesWithoutStartingTheInstaller) {
  // installUpdates is switched on to show that prepare still only rehearses, even where the
  // fixture allows installing.
  release_testing::add_updates_to_fixture(server, {{"installUpdates", true}});
  const fs::path record = home / "installer-ran";
  const std::string installer = release_testing::recording_installer(record);
  publish({.installer_bytes = installer});
  // The byte count is the size of the installer script published above, so it is computed and not
  // written as a fixed number.
  expect_report(
      run({"--automation", "app-update-prepare"}), 0,
      "{\n  \"ok\": true,\n  \"result\": {\n    \"bytes\": " + std::to_string(installer.size()) +
          ",\n    \"rehearsed\": true,\n    \"verified\": true,\n    \"version\": "
          "\"0.3.0\"\n  }\n}");
  // The installer writes this record when it runs, so its absence shows that it was not started.
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateActions, InstallStartsTheSignedInstallerWhichOutlivesTheApplication) {
  with_feed();
  const fs::path record = home / "installer-ran";
  publish({.installer_bytes = release_testing::recording_installer(record)});
  // The process is started by hand instead of through run(), because its id is needed later to
  // check the installer's parent.
  platform::Process quorin = start_quorin(command({"--automation", "app-update-install"}));
  const QuorinRun run = finish(quorin, report_path);
  expect_report(run, 0,
                "{\n  \"ok\": true,\n  \"result\": {\n    \"installing\": true,\n    \"verified\": "
                "true,\n    \"version\": \"0.3.0\"\n  }\n}");
  // The application does not wait for the installer, so the record may appear only after the
  // application has ended.
  ASSERT_TRUE(testing::wait_for_path(record, 10s));
  const auto ran = release_testing::read_installer_record(record);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->arguments, "--passive");
  // A process whose session id equals its own process id leads that session, so it is detached
  // from the application's session.
  EXPECT_EQ(ran->session, ran->pid) << "the installer has a session of its own";
  // Started by the application, which may have ended before the shell looked at its parent.
  EXPECT_TRUE(ran->parent == quorin.id() || ran->parent == 1) << ran->parent;
  const fs::path after = record.string() + ".after";
  // The order carries the proof: the application has already ended, the second file is not there
  // yet, and it appears later. The installer must therefore have gone on working alone in between.
  EXPECT_FALSE(fs::exists(after)) << "the application ended while the installer still ran";
  ASSERT_TRUE(testing::wait_for_path(after, 15s));
  EXPECT_EQ(testing::read_file(after), "done\n");
}

TEST_F(UpdateActions, InstallReportsWhatStoppedIt) {
  with_feed();
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape. The bytes start like a Linux executable but are not one, so the system
  // refuses to run them with error 8.
  publish({.installer_bytes = "\x7f"
                              "ELF, but only in name"});
  // The local variable `run` hides the method of the same name, even in its own initializer, hence
  // this->run.
  QuorinRun run = this->run({"--automation", "app-update-install"});
  EXPECT_EQ(run.exit_code, 1);
  const auto report = nlohmann::json::parse(run.report.value_or("null"));
  EXPECT_EQ(report["ok"], false);
  const std::string error = report.value("error", "");
  // The middle of the message holds the path of the downloaded installer, which the test does not
  // fix, so only the start and the end are compared.
  EXPECT_TRUE(error.starts_with("starting ")) << error;
  EXPECT_TRUE(error.ends_with("/quorin-installer failed: Exec format error (os error 8)")) << error;

  // The feed offers 0.3.0 but the signature names 0.2.9, so the installer is refused before it is
  // started.
  publish({.signed_version = "0.2.9"});
  expect_report(this->run({"--automation", "app-update-install"}), 1,
                "{\n  \"error\": \"The downloaded installer is not signed for this version of "
                "Quorin and was not installed. (the installer is signed for version 0.2.9, not "
                "0.3.0)\",\n  \"ok\": false\n}");
}

// The application with its window (on the session's display), no automation.
platform::Process start_desktop(const fs::path& fixture, const fs::path& data_home) {
  platform::ProcessCommand process;
  process.program = QUORIN_APP_EXECUTABLE;
  process.arguments = {"--fixture", fixture.string()};
  for (auto& variable : platform::process_environment()) {
    // Unlike the automation runs, this one keeps DISPLAY and WAYLAND_DISPLAY, because the window
    // needs them. Only the data home is replaced.
    if (variable.name != "XDG_DATA_HOME") process.environment.push_back(std::move(variable));
  }
  process.environment.push_back({"XDG_DATA_HOME", data_home.string()});
  auto started = platform::start_process(process);
  if (!started) std::abort();
  return std::move(started).value();
}

// Looks through the requests the server has recorded so far. An earlier run's request still counts
// until clear_requests() is called.
bool feed_asked(const testing::FixtureServer& server) {
  for (const auto& request : server.requests()) {
    if (request.value("path", "") == "/updates/latest.json") return true;
  }
  return false;
}

TEST_F(UpdateActions, TheDesktopAsksTheFeedAtOnceWithAZeroDelayAndNeverWithoutAFeed) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test session's display";
  release_testing::add_updates_to_fixture(server, {{"updateCheckDelay", 0}});
  publish();
  platform::Process quorin = start_desktop(server.folder(), home / "xdg");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls so that a quick start ends the wait early; the 60 seconds are only the upper limit for a
  // slow one.
  while (!feed_asked(server) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(feed_asked(server));
  static_cast<void>(quorin.terminate());
  // The first application must be gone before the requests are cleared, or a late request of its
  // own could be taken for one from the second run.
  static_cast<void>(quorin.wait());

  // The same fixture without "updates".
  auto fixture = nlohmann::json::parse(testing::read_file(server.folder() / "fixture.json"));
  fixture.erase("updates");
  testing::write_file(server.folder() / "fixture.json", fixture.dump(2));
  server.clear_requests();
  platform::Process without = start_desktop(server.folder(), home / "xdg");
  // That something does not happen can only be watched for a set time. With the delay still at 0
  // in the fixture, a feed request would be due at once, so five seconds leave room for the start.
  std::this_thread::sleep_for(5s);
  EXPECT_FALSE(feed_asked(server));
  static_cast<void>(without.terminate());
  static_cast<void>(without.wait());
}

}  // namespace
}  // namespace quorin::app::automation_testing
