// The demo's window as a newcomer meets it, on a test service that the demo's own set-up of the
// window (scripts/demo-app-update) has prepared: signed out on the website's sign-in form, whose
// one button signs in as the demo's account, and the app update it published offered from the
// menu and from the foot of the Games panel, downloaded with its progress and rehearsed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "desktop_fixture.h"

namespace quorin::desktop_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kDialogStatus[] =
    "document.getElementById('update-dialog').open && "
    "document.getElementById('update-status').textContent";

// Put into the page: keeps every "app-update" payload that reaches it. The page's calls are
// answered in order, so once the one made after it is, the listener is in place.
constexpr char kUpdateRecorder[] = R"JS((function () {
  var heard = window.__updates = [];
  __QUORIN__.event.listen('app-update', function (event) { heard.push(event.payload); });
  return __QUORIN__.core.invoke('app_update_status').then(function () { return true; });
})())JS";

class DemoDesktop : public DesktopTest {
 protected:
  // What the demo does to its test service before it opens the window: scripts/demo-app-update,
  // run to its end.
  Child run_set_up() {
    Child script =
        start_child(fs::path(QUORIN_SOURCE_DIR) / "scripts" / "demo-app-update",
                    {QUORIN_RELEASESIGN, server.folder().string(), std::to_string(server.port())},
                    session.environment(), session.folder());
    EXPECT_TRUE(script.wait(60s).has_value()) << "demo-app-update did not end";
    return script;
  }

  // The standard output of a set-up that succeeded (the version published), empty when it failed.
  std::string set_up_window() {
    Child script = run_set_up();
    const auto code = script.exit_code();
    EXPECT_EQ(code, 0) << script.err();
    return code == 0 ? script.out() : std::string();
  }

  json fixture() const {
    return json::parse(testing::read_file(server.folder() / "fixture.json"), nullptr, false);
  }

  int feed_requests() { return count_requests(server, "/updates/latest.json"); }
};

TEST_F(DemoDesktop, SignedOutAtStartAndThePublishedUpdateRehearsed) {
  ASSERT_EQ(set_up_window(), "0.3.0\n");
  // The feed is named beside the rehearsal the fixture server asks for.
  const json named = fixture();
  EXPECT_EQ(named["updates"], server.origin() + "/updates/latest.json");
  EXPECT_EQ(named["installUpdates"], false);
  const fs::path installer = server.folder() / "updates" / "installers" / "quorin-setup-0.3.0";
  std::error_code error;
  const auto installer_size = static_cast<std::uint64_t>(fs::file_size(installer, error));
  EXPECT_FALSE(error) << "no installer published: " << error.message();
  // No periodic check meanwhile: the checks below are the person's.
  edit_fixture(server, {{"updateCheckDelay", 3600}});

  start();
  // On the Quorin tab, signed out: the gateway's form, filled in with the demo's account.
  EXPECT_TRUE(website_shows("location.pathname + ' ' + document.readyState",
                            "/cdn-cgi/access/login complete"));
  EXPECT_TRUE(
      website_shows("[document.querySelector('#sign-in [name=id]').value,"
                    " document.querySelector('#sign-in [name=email]').value].join(' ')",
                    "account-1 player@example.test"));
  screenshot("signed-out");
  // The Games tab says so.
  click_element("tab-games");
  EXPECT_TRUE(page_shows("document.getElementById('identity').textContent", "Not signed in"));
  screenshot("games-signed-out");

  // Back on the Quorin tab, one click signs in as that account.
  click_element("tab-quorin");
  click_website_element("#sign-in button");
  EXPECT_TRUE(website_shows("location.pathname + ' ' + document.readyState", "/quorin/ complete"));
  click_element("tab-games");
  EXPECT_TRUE(page_shows("document.getElementById('identity').textContent", "player@example.test"));
  EXPECT_TRUE(page_shows("document.getElementById('app-update').disabled", false));

  // From the menu: the dialog shows the running version while the feed is asked, then the offer.
  server.script({{"method", "GET"},
                 {"path", "/updates/latest.json"},
                 {"hold", true},
                 {"bodyFile", "updates/latest.json"}});
  choose_from_menu(0, {"Down", "Down", "Return"});
  EXPECT_TRUE(page_shows(kDialogStatus, "Checking…"));
  EXPECT_TRUE(page_shows("document.getElementById('update-version').textContent", "Quorin 0.2.0"));
  screenshot("checking");
  server.release();
  EXPECT_TRUE(page_shows(kDialogStatus, "Quorin 0.3.0 is ready to install."));
  EXPECT_TRUE(page_shows("document.getElementById('update-version').textContent", "Quorin 0.3.0"));
  EXPECT_NE(page_eval("document.getElementById('update-notes').textContent"), json(""));
  screenshot("offered");

  // Later, then the foot of the Games panel: the feed asked again, the same offer.
  click_element("update-later");
  EXPECT_TRUE(page_shows("document.getElementById('update-dialog').open", false));
  const int asked = feed_requests();
  click_element("app-update");
  EXPECT_TRUE(wait_until([&] { return feed_requests() > asked; }, 10s));
  EXPECT_TRUE(page_shows(kDialogStatus, "Quorin 0.3.0 is ready to install."));

  ASSERT_EQ(page_eval(kUpdateRecorder), true);
  click_element("update-now");
  // A quarter of the way: the installer comes a piece at a time.
  EXPECT_TRUE(
      page_shows("!document.getElementById('update-progress').hidden &&"
                 " document.getElementById('update-progress').value >= 25",
                 true, 10s));
  screenshot("downloading");
  EXPECT_TRUE(page_shows(kDialogStatus,
                         "Verified and saved. Test mode: the installer was not started.", 30s));
  screenshot("rehearsed");
  EXPECT_FALSE(wait_for_exit(0ms).has_value()) << "the program ended";

  // The progress as the page heard it: reports on the way, then the whole installer.
  const json heard = page_eval("window.__updates");
  ASSERT_TRUE(heard.is_array());
  std::vector<std::uint64_t> received;
  for (const json& payload : heard) {
    const json& bytes = payload["received"];
    if (payload["phase"] != "downloading" || !bytes.is_number() || bytes == 0) continue;
    EXPECT_EQ(payload["total"], installer_size) << payload;
    received.push_back(bytes);
  }
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end())) << heard;
  const auto on_the_way = std::count_if(received.begin(), received.end(), [&](std::uint64_t bytes) {
    return bytes < installer_size;
  });
  EXPECT_GE(on_the_way, 3) << heard;
  EXPECT_EQ(received.empty() ? 0 : received.back(), installer_size) << heard;
  const json last = heard.back();
  EXPECT_EQ(last["phase"], "available");
  EXPECT_EQ(last["version"], "0.3.0");
  EXPECT_EQ(last["rehearsed"], true);
  EXPECT_EQ(last["received"], installer_size);
  EXPECT_EQ(last["error"], nullptr);
}

// A fixture that would really install is not given the feed: the set-up fails, says why, and
// leaves the fixture as it was.
TEST_F(DemoDesktop, ASetUpThatWouldInstallTheUpdateIsRefused) {
  edit_fixture(server, {{"installUpdates", true}});
  const std::string before = testing::read_file(server.folder() / "fixture.json");
  Child script = run_set_up();
  EXPECT_EQ(script.exit_code(), 1);
  EXPECT_EQ(script.out(), "");
  EXPECT_NE(script.err().find("fixture.json's installUpdates is not false: a window given "
                              "the feed would install its release, not rehearse it."),
            std::string::npos)
      << script.err();
  EXPECT_EQ(testing::read_file(server.folder() / "fixture.json"), before);
}

// The demo's window (scripts/demo-window) in a session without a runtime folder, as a root shell
// or a bare X server gives: Qt would warn of it at the window's every start and make one of its
// own in /tmp that outlives the demo. The window gets a private one in the demo's folder instead,
// and once it is closed the report follows and the demo goes on.
TEST_F(DemoDesktop, TheWindowWithoutARuntimeFolderGetsAPrivateOneInTheDemosFolder) {
  const std::uint16_t debug_port = free_port();
  edit_fixture(server, {{"debugPort", debug_port}});
  testing::TempFolder demo;
  Environment environment = session.environment();
  std::erase_if(environment, [](const auto& entry) { return entry.first == "XDG_RUNTIME_DIR"; });
  Child script =
      start_child(fs::path(QUORIN_SOURCE_DIR) / "scripts" / "demo-window",
                  {quorin_executable().string(), server.folder().string(), demo.path().string()},
                  environment, session.folder());
  XWindow window = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        window = desk.mapped_window_named("Quorin");
        return window != 0 || script.exit_code().has_value();
      },
      60s));
  ASSERT_NE(window, 0u) << "no window: " << script.err();
  const auto shell = wait_for_page(debug_port, "quorin://app.invalid/index.html");
  ASSERT_TRUE(shell) << script.err();
  EXPECT_EQ(evaluate_until(debug_port, *shell, "document.readyState", "complete"), "complete");

  struct stat runtime {};
  EXPECT_EQ(::stat((demo / "runtime").c_str(), &runtime), 0) << "no runtime folder";
  EXPECT_TRUE(S_ISDIR(runtime.st_mode));
  EXPECT_EQ(runtime.st_mode & 07777, 0700u);
  EXPECT_EQ(runtime.st_uid, ::geteuid());

  desk.request_close(window);
  ASSERT_TRUE(script.wait(60s).has_value()) << "the window did not end";
  EXPECT_EQ(script.exit_code(), 0) << script.err();
  EXPECT_EQ(script.out(),
            "the window closed (exit 0)\n"
            "the room was not played in the window\n"
            "the account's save: none, no account is signed in\n")
      << script.err();
  EXPECT_EQ(script.err().find("XDG_RUNTIME_DIR"), std::string::npos) << script.err();
}

// What the demo tells once its window has closed (scripts/demo-room-report), over the player's
// last reports and the status answers it can meet. The application is a stand-in that answers
// the status with the row's report, so that no row needs a window.
struct RoomReportCase {
  const char* name;
  const char* player_report;  // run/status.json; null: none
  bool before_the_window;     // the report is older than the window's opening
  const char* status;         // the status action's report
  int exit_code;
  const char* out;
};

constexpr char kSignedInWithSave[] =
    R"({"ok": true, "result": {"account": {"id": "account-1", "signed_in": true},)"
    R"( "save": {"position": [3.5, 0, -1], "runs": 2}}})";
constexpr char kSignedInNoSave[] =
    R"({"ok": true, "result": {"account": {"id": "account-1", "signed_in": true}, "save": null}})";
constexpr char kSignedOut[] =
    R"({"ok": true, "result": {"account": {"id": null, "signed_in": false}, "save": null}})";
constexpr char kStatusFailed[] = R"({"error": "The data folder could not be read.", "ok": false})";
constexpr char kSaved[] =
    R"({"position": [3.5, 0, -1], "saveError": null, "saved": true, "state": "exited"})";

class DemoRoomReport : public ::testing::TestWithParam<RoomReportCase> {};

TEST_P(DemoRoomReport, TellsTheLastOutcomeAndTheSave) {
  const RoomReportCase& row = GetParam();
  testing::TempFolder folder;
  const fs::path data = folder / "data";
  testing::write_file(folder / "fixture" / "fixture.json", json{{"data", data.string()}}.dump());
  testing::write_file(folder / "status-report.json", row.status);
  // Answers "--report PATH" with the row's report, and exits 1 when it says "ok": false.
  const fs::path stand_in = folder / "quorin";
  testing::write_file(stand_in,
                      "#!/bin/sh\n"
                      "while [ $# -gt 0 ]; do\n"
                      "  [ \"$1\" = --report ] && cp \"$STATUS_REPORT\" \"$2\"\n"
                      "  shift\n"
                      "done\n"
                      "grep -q '\"ok\": false' \"$STATUS_REPORT\" && exit 1\n"
                      "exit 0\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  const fs::path opened = folder / "window-opened";
  const fs::path player_report = data / "run" / "status.json";
  if (row.player_report != nullptr && row.before_the_window) {
    testing::write_file(player_report, row.player_report);
  }
  testing::write_file(opened, "");
  // A modification time after the opening's, whatever the file system's resolution.
  const auto later = fs::last_write_time(opened) + 2s;
  if (row.player_report != nullptr && !row.before_the_window) {
    testing::write_file(player_report, row.player_report);
    fs::last_write_time(player_report, later);
  }

  const char* path = std::getenv("PATH");
  Child script = start_child(fs::path(QUORIN_SOURCE_DIR) / "scripts" / "demo-room-report",
                             {stand_in.string(), (folder / "fixture").string(), opened.string()},
                             {{"PATH", path != nullptr ? path : "/usr/bin:/bin"},
                              {"STATUS_REPORT", (folder / "status-report.json").string()}},
                             folder.path());
  ASSERT_TRUE(script.wait(20s).has_value()) << "demo-room-report did not end";
  EXPECT_EQ(script.exit_code(), row.exit_code) << script.err();
  EXPECT_EQ(script.out(), row.out) << script.err();
}

INSTANTIATE_TEST_SUITE_P(
    Reports, DemoRoomReport,
    ::testing::Values(
        RoomReportCase{"saved", kSaved, false, kSignedInWithSave, 0,
                       "the room's last outcome: saved, at [3.5, 0, -1]\n"
                       "the save of account-1: position [3.5, 0, -1], runs 2\n"},
        RoomReportCase{"not_saved",
                       R"({"position": null, "saveError": "the disk is full", "saved": false,)"
                       R"( "state": "exited"})",
                       false, kSignedInNoSave, 0,
                       "the room's last outcome: not saved (the disk is full)\n"
                       "the save of account-1: none yet\n"},
        RoomReportCase{"ended_while_playing", R"({"state": "playing"})", false, kSignedInWithSave,
                       0,
                       "the room's last outcome: the player ended without its last report "
                       "(state playing)\n"
                       "the save of account-1: position [3.5, 0, -1], runs 2\n"},
        RoomReportCase{"not_json", "{\"state\": ", false, kSignedInWithSave, 0,
                       "the room's last outcome: unknown (the player's report does not read as "
                       "JSON)\n"
                       "the save of account-1: position [3.5, 0, -1], runs 2\n"},
        RoomReportCase{"played_before_the_window", kSaved, true, kSignedInWithSave, 0,
                       "the room was not played in the window\n"
                       "the save of account-1: position [3.5, 0, -1], runs 2\n"},
        RoomReportCase{"never_played", nullptr, false, kSignedOut, 0,
                       "the room was not played in the window\n"
                       "the account's save: none, no account is signed in\n"},
        // A save.json of any JSON value is read back as it is.
        RoomReportCase{"save_not_an_object", kSaved, false,
                       R"({"ok": true, "result": {"account": {"id": "account-1", "signed_in":)"
                       R"( true}, "save": [3.5, "north", {"runs": 2}]}})",
                       0,
                       "the room's last outcome: saved, at [3.5, 0, -1]\n"
                       "the save of account-1: [3.5,\"north\",{\"runs\":2}]\n"},
        RoomReportCase{"status_report_not_json", kSaved, false, "{\"ok\": tr", 1,
                       "the room's last outcome: saved, at [3.5, 0, -1]\n"
                       "the account's save: unknown (the status report does not read as JSON)\n"},
        RoomReportCase{"status_failed", kSaved, false, kStatusFailed, 1,
                       "the room's last outcome: saved, at [3.5, 0, -1]\n"
                       "the account's save: unknown (status exited with 1: The data folder could "
                       "not be read.)\n"}),
    [](const ::testing::TestParamInfo<RoomReportCase>& row) { return row.param.name; });

}  // namespace
}  // namespace quorin::desktop_testing
