// The self-update in the real application on a desktop of the test's own, reached through the
// page's own global object on the debugging endpoint: checks, a cancel while the installer
// download is held back, Play refused meanwhile, unsaved work on the fixture website, a playing
// stand-in saved before the rehearsal, the hand-over that ends the program with 0, an installer
// held busy, and the first periodic check. The update dialog's states are shot as the page
// draws them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "png_file.h"
#include "published_release.h"
#include "quorin_window.h"

namespace quorin::desktop_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kCancelled[] =
    "Update cancelled. Nothing was changed; Quorin keeps running as it is.";
constexpr char kUpdating[] =
    "Quorin is updating. Play again once it has restarted, or cancel the update in its dialog.";
constexpr char kUnsavedWork[] =
    "Quorin was not updated: the Quorin tab holds unsaved work (an unsent message, or edits still "
    "saving). Send or save it, or discard it, then update again.";

// Put into the page "shell": hears the five events and settles calls by number, through the
// page's global object; answers once every listener is registered.
constexpr char kRecorder[] = R"JS((function () {
  var heard = window.__heard = [];
  var answers = window.__answers = {};
  // The last payload of one event, or an empty object.
  window.__last = function (name) {
    for (var i = heard.length - 1; i >= 0; --i) if (heard[i].event === name) return heard[i].payload || {};
    return {};
  };
  window.__call = function (id, name, args) {
    function settle(ok) {
      return function (value) { answers[id] = { ok: ok, value: value === undefined ? null : value }; };
    }
    __QUORIN__.core.invoke(name, args).then(settle(true), settle(false));
    return true;
  };
  return Promise.all(['tab', 'room', 'status', 'app-update', 'check-app-update'].map(function (name) {
    return __QUORIN__.event.listen(name, function (event) {
      heard.push({ event: name, payload: event.payload === undefined ? null : event.payload });
    });
  })).then(function () { return true; });
})())JS";

// The release 0.3.0 with an installer of these bytes.
release_testing::ReleaseSpec installer_of(std::string bytes) {
  release_testing::ReleaseSpec release;
  release.installer_bytes = std::move(bytes);
  return release;
}

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(server.running());
  }

  // The release 0.3.0 on the feed, and fixture.json naming the feed with `extra`.
  void publish(release_testing::ReleaseSpec release = {}, json extra = json::object()) {
    release_testing::publish_release(server.folder(), server.port(), release);
    if (!extra.contains("updateCheckDelay")) extra["updateCheckDelay"] = 3600;
    release_testing::add_updates_to_fixture(server, extra);
  }

  void start(const std::vector<std::string>& arguments = {}) {
    run = start_window(session, desktop, server, arguments);
    ASSERT_TRUE(run.ready());
    ASSERT_EQ(run.shell_eval(kRecorder), true) << "the page's global object did not listen";
  }

  json eval(const std::string& expression, std::chrono::milliseconds limit = 20s) {
    return evaluate(run.debug_port, *run.shell, expression, limit).value_or(nullptr);
  }
  bool shows(const std::string& expression, const json& expected,
             std::chrono::milliseconds limit = 20s) {
    return evaluate_until(run.debug_port, *run.shell, expression, expected, limit) == expected;
  }

  // A command through the page's global object, answered at once: {"ok", "value"}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return run.invoke(command, args);
  }
  // Invokes without waiting; the call's number for wait_call().
  int start_call(const std::string& command, const json& args = json::object()) {
    const int call = ++calls_;
    EXPECT_EQ(eval("__call(" + std::to_string(call) + ", " + json(command).dump() + ", " +
                   args.dump() + ")"),
              true)
        << command;
    return call;
  }
  json wait_call(int call, std::chrono::milliseconds limit = 30s) {
    json answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(answer = eval("window.__answers[" + std::to_string(call) + "] || null")).is_object()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "call " << call << " did not settle";
        return {{"ok", false}, {"value", "no answer"}};
      }
      std::this_thread::sleep_for(20ms);
    }
    return answer;
  }

  json update_status() { return invoke("app_update_status")["value"]; }
  std::string phase() { return update_status().value("phase", ""); }

  // What the page heard, oldest first: {"event", "payload"}.
  json heard_log() {
    const json log = eval("window.__heard");
    return log.is_array() ? log : json::array();
  }
  std::vector<json> heard(const std::string& event) {
    std::vector<json> payloads;
    for (const json& entry : heard_log()) {
      if (entry["event"] == event) payloads.push_back(entry["payload"]);
    }
    return payloads;
  }
  // The first payload of `event` heard after its first `from` that `wanted` accepts, once the
  // page has heard it; null after the limit.
  json heard_after(const std::string& event, std::size_t from,
                   const std::function<bool(const json&)>& wanted,
                   std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::vector<json> payloads = heard(event);
      for (std::size_t i = from; i < payloads.size(); ++i) {
        if (wanted(payloads[i])) return payloads[i];
      }
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Play from the page; the gate's own "room" event, the first after the call: confirming for
  // an accepted Play, idle with the refusal for a refused one. The answer tells only how far the
  // play worker, on a thread of its own, has gone by then.
  json play_gate_event() {
    const std::size_t mark = heard("room").size();
    const json answer = invoke("games_play");
    EXPECT_EQ(answer["ok"], true) << answer;
    return heard_after("room", mark, [](const json&) { return true; });
  }
  // The phases of the "app-update" events heard after the first `from`, repeats folded.
  std::vector<std::string> phases_after(std::size_t from) {
    const std::vector<json> events = heard("app-update");
    std::vector<std::string> phases;
    for (std::size_t i = from; i < events.size(); ++i) {
      const std::string name = events[i].value("phase", "");
      if (phases.empty() || phases.back() != name) phases.push_back(name);
    }
    return phases;
  }

  // Once the dialog is open and its status line reads `text`.
  bool dialog_says(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return shows(
        "document.getElementById('update-dialog').open && "
        "document.getElementById('update-status').textContent",
        text, limit);
  }
  // The tab bar's "Update available" (or "Updating…"), as a person opens the dialog.
  void open_dialog() {
    ASSERT_TRUE(shows("!document.getElementById('update-chip').hidden", true, 10s));
    eval("document.getElementById('update-chip').click(), true");
    ASSERT_TRUE(shows("document.getElementById('update-dialog').open", true, 5s));
  }
  void click(const std::string& id) {
    ASSERT_EQ(eval("document.getElementById(" + json(id).dump() + ").click(), true"), true) << id;
  }

  // The whole screen into window-shots/update-{test}-{name}.png, once the page's last change
  // has reached the screen (the engine paints a frame or two later).
  void screenshot(const std::string& name) {
    eval(
        "new Promise(function (done) { requestAnimationFrame(function () {"
        " requestAnimationFrame(function () { done(true); }); }); })",
        5s);
    std::this_thread::sleep_for(200ms);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    save_shot(desktop.grab(desktop.screen()), std::string("update-") + test->name() + "-" + name);
  }

  // The installer's next answer sent `bytes` at a time, `pause` apart.
  void pace_installer(const std::string& name, int bytes, std::chrono::milliseconds pause) {
    server.script({{"method", "GET"},
                   {"path", "/updates/installers/" + name},
                   {"bodyFile", "updates/installers/" + name},
                   {"chunkBytes", bytes},
                   {"chunkDelayMs", pause.count()},
                   {"contentType", "application/octet-stream"}});
  }

  int installer_requests() {
    int count = 0;
    for (const auto& request : server.requests()) {
      count += request.value("path", "").starts_with("/updates/installers/") ? 1 : 0;
    }
    return count;
  }

  fs::path data() const { return server.folder() / "data"; }
  // The install folders left in the data folder.
  std::vector<fs::path> install_folders() const {
    std::vector<fs::path> folders;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data() / "update", ignored)) {
      folders.push_back(entry.path());
    }
    return folders;
  }
  // The position in account-1's save, or null.
  json saved_position() const {
    const auto save = json::parse(quorin::testing::read_file(data() / "saves" / "accounts" /
                                                             "account-1" / "room" / "save.json"),
                                  nullptr, false);
    return save.is_object() && save.contains("position") ? save["position"] : json();
  }
  bool player_window_shown() {
    for (const TopLevel& window : desktop.top_levels()) {
      if (window.name == "quorin-player" && window.mapped) return true;
    }
    return false;
  }

  bool running() { return !run.child.exit_code().has_value(); }

  DesktopSession session;
  Desk desktop{session.display()};
  quorin::testing::FixtureServer server;
  QuorinWindow run;
  int calls_ = 0;
};

TEST_F(UpdateWindow, ACheckThatFailsThenOneThatFindsTheRelease) {
  release_testing::add_updates_to_fixture(server, {{"updateCheckDelay", 3600}});
  start({"--games"});
  const json no_release = {{"method", "GET"}, {"path", "/updates/latest.json"}, {"status", 500}};
  server.script(no_release);
  const json failed = invoke("app_update_check");
  EXPECT_EQ(failed["ok"], true);
  EXPECT_EQ(failed["value"]["phase"], "failed");
  EXPECT_EQ(failed["value"]["error"], "The update feed names no release for this computer.");
  EXPECT_EQ(failed["value"]["version"], nullptr);
  EXPECT_EQ(phases_after(0), (std::vector<std::string>{"checking", "failed"}));

  // The person's own check, with the Games panel's button: the dialog shows the failure.
  server.script(no_release);
  click("app-update");
  EXPECT_TRUE(dialog_says("The update feed names no release for this computer."));
  screenshot("failed");

  release_testing::publish_release(server.folder(), server.port(), {});
  const std::size_t mark = heard("app-update").size();
  const json found = invoke("app_update_check");
  EXPECT_EQ(found["ok"], true);
  EXPECT_EQ(found["value"]["phase"], "available");
  EXPECT_EQ(found["value"]["version"], "0.3.0");
  EXPECT_EQ(found["value"]["notes"], "Faster rooms.");
  EXPECT_EQ(found["value"]["date"], "1738324800");
  EXPECT_EQ(found["value"]["error"], nullptr);
  EXPECT_EQ(phases_after(mark), (std::vector<std::string>{"checking", "available"}));
  EXPECT_TRUE(dialog_says("Quorin 0.3.0 is ready to install."));
  screenshot("offered");
}

TEST_F(UpdateWindow, ACancelDuringAHeldDownloadAndPlayRefusedMeanwhile) {
  publish(installer_of(std::string(5000, 'h')), {{"installUpdates", false}});
  start();
  ASSERT_EQ(invoke("app_update_check")["value"]["phase"], "available");
  open_dialog();

  pace_installer("quorin-setup-0.3.0", 1000, 3s);
  const int install = start_call("app_update_install", {{"version", "0.3.0"}});
  ASSERT_TRUE(shows("__last('app-update').received > 0", true, 15s));
  EXPECT_EQ(update_status()["total"], 5000);
  EXPECT_TRUE(dialog_says("Downloading 0.0 MB of 0.0 MB…", 3s));
  screenshot("downloading");

  const json play = invoke("games_play");
  EXPECT_EQ(play["ok"], true);
  EXPECT_EQ(play["value"]["phase"], "idle");
  EXPECT_EQ(play["value"]["last"], json({{"message", kUpdating}, {"outcome", "failed"}}));

  const std::size_t updates = heard("app-update").size();
  const auto asked = std::chrono::steady_clock::now();
  const json cancel = invoke("app_update_cancel");
  EXPECT_EQ(cancel["ok"], true) << cancel;
  // The request's own event: the answer is a snapshot taken after it, which the download, looking
  // at the request every 100 ms, may already have ended.
  json requested = heard_after("app-update", updates, [](const json& status) {
    return status.is_object() && status.value("cancelling", false);
  });
  EXPECT_EQ(requested["phase"], "downloading") << requested;
  const json cancelled = wait_call(install, 10s);
  // Long before the next piece: the download looks at the request every 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(cancelled, json({{"ok", false}, {"value", kCancelled}}));
  const json status = update_status();
  EXPECT_EQ(status["phase"], "available");
  EXPECT_EQ(status["notice"], kCancelled);
  EXPECT_EQ(status["cancelling"], false);
  EXPECT_EQ(status["received"], nullptr);
  EXPECT_TRUE(install_folders().empty()) << "the partial installer was kept";
  EXPECT_TRUE(dialog_says(kCancelled));
  screenshot("cancelled");

  // A cancel while the feed is asked again: honoured once the download would begin, before it
  // asks for any byte.
  server.script({{"method", "GET"},
                 {"path", "/updates/latest.json"},
                 {"hold", true},
                 {"bodyFile", "updates/latest.json"}});
  const int installers_before = installer_requests();
  const int again = start_call("app_update_install", {{"version", "0.3.0"}});
  ASSERT_TRUE(shows("__last('app-update').phase", "downloading", 10s));
  EXPECT_EQ(invoke("app_update_cancel")["value"]["cancelling"], true);
  EXPECT_TRUE(dialog_says("Cancelling… Nothing will be installed."));
  screenshot("cancelling");
  server.release();
  EXPECT_EQ(wait_call(again, 15s)["value"], kCancelled);
  EXPECT_EQ(installer_requests(), installers_before);
  json gate = play_gate_event();
  EXPECT_EQ(gate["phase"], "confirming") << "Play is possible again: " << gate;
}

TEST_F(UpdateWindow, UnsavedWorkOnTheWebsiteRefusesTheInstall) {
  publish({}, {{"installUpdates", false}});
  start();
  sign_in_on_website(run, server);
  ASSERT_EQ(invoke("app_update_check")["value"]["phase"], "available");
  const auto show = [&](const std::string& query) {
    run.website_eval("location.assign('/quorin/" + query + "'), true");
    const json loaded = query + " complete";
    return run.website_until("location.search + ' ' + document.readyState", loaded) == loaded;
  };

  const std::string still_loading =
      "Quorin was not updated: The Quorin tab is still loading. Open Quorin in its tab and let "
      "it load, then update again.";
  for (const auto& [query, refusal] :
       std::vector<std::pair<std::string, std::string>>{{"?work=prevent", kUnsavedWork},
                                                        {"?work=return", kUnsavedWork},
                                                        {"?work=returnValue", kUnsavedWork},
                                                        {"?host=none", still_loading}}) {
    ASSERT_TRUE(show(query)) << query;
    const std::size_t mark = heard("app-update").size();
    const json answer = invoke("app_update_install", {{"version", "0.3.0"}});
    EXPECT_EQ(answer, json({{"ok", false}, {"value", refusal}})) << query;
    EXPECT_EQ(phases_after(mark),
              (std::vector<std::string>{"downloading", "confirming", "available"}))
        << query;
    const json status = update_status();
    EXPECT_EQ(status["error"], refusal) << query;
    EXPECT_EQ(status["rehearsed"], false) << query;
  }
  open_dialog();
  EXPECT_TRUE(dialog_says(still_loading));
  screenshot("refused");
  // The dialog's own button, with unsaved work in the tab.
  ASSERT_TRUE(show("?work=prevent"));
  click("update-now");
  EXPECT_TRUE(dialog_says(kUnsavedWork, 20s));
  screenshot("unsaved-work");

  // The page without unsaved work: the same install goes through to its rehearsal.
  ASSERT_TRUE(show(""));
  const json clean = invoke("app_update_install", {{"version", "0.3.0"}});
  EXPECT_EQ(clean["ok"], true) << clean;
  EXPECT_EQ(clean["value"]["rehearsed"], true);
  EXPECT_EQ(clean["value"]["error"], nullptr);
}

TEST_F(UpdateWindow, APlayingRoomIsSavedBeforeTheRehearsal) {
  publish({}, {{"installUpdates", false}});
  ship_stand_in_pack(server, {{"closeMs", 3000}}, 2);
  start({"--games"});
  sign_in_on_website(run, server);
  const json play = invoke("games_play");
  ASSERT_EQ(play["ok"], true) << play;
  ASSERT_TRUE(shows("__last('room').phase", "playing", 30s));
  EXPECT_TRUE(player_window_shown());
  screenshot("playing");
  EXPECT_EQ(saved_position(), nullptr) << "a save before the install";

  const std::size_t mark = heard_log().size();
  // No version asked for: whatever the feed offers is installed.
  const int install = start_call("app_update_install");
  ASSERT_TRUE(shows("__last('app-update').phase", "saving", 20s));
  open_dialog();
  EXPECT_TRUE(dialog_says("Saving the room…", 2s));
  screenshot("saving");
  const json answer = wait_call(install, 60s);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"]["phase"], "available");
  EXPECT_EQ(answer["value"]["version"], "0.3.0");
  EXPECT_EQ(answer["value"]["rehearsed"], true);
  EXPECT_TRUE(saved_position().is_array());
  EXPECT_FALSE(player_window_shown()) << "the player's window is left";

  // As the page heard them: the room saved and idle while the install was saving, before it
  // moved on.
  std::vector<std::string> phases;
  std::optional<std::size_t> room_saved;
  const json log = heard_log();
  for (std::size_t i = mark; i < log.size(); ++i) {
    const json& payload = log[i]["payload"];
    if (log[i]["event"] == "app-update") {
      const std::string name =
          payload["rehearsed"] == true ? "rehearsed" : payload.value("phase", "");
      if (phases.empty() || phases.back() != name) phases.push_back(name);
    } else if (log[i]["event"] == "room" && payload["phase"] == "idle" && !room_saved) {
      EXPECT_EQ(payload["last"].value("outcome", ""), "saved") << payload;
      room_saved = phases.size();
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "confirming", "saving", "confirming",
                                              "installing", "rehearsed"}));
  ASSERT_TRUE(room_saved.has_value()) << "the page heard no idle room";
  EXPECT_GE(*room_saved, 3u) << "the room ended before the install saved it";
  EXPECT_LT(*room_saved, 5u) << "the room ended after the install moved on";
  EXPECT_TRUE(dialog_says("Verified and saved. Test mode: the installer was not started."));
  screenshot("rehearsed");
}

TEST_F(UpdateWindow, InstallFromThePageStartsTheInstallerAndTheProgramEndsWithZero) {
  const fs::path record = server.folder() / "installer-record";
  publish(installer_of(release_testing::recording_installer(record)), {{"installUpdates", true}});
  start();
  ASSERT_EQ(invoke("app_update_check")["value"]["phase"], "available");
  start_call("app_update_install", {{"version", "0.3.0"}});
  EXPECT_EQ(run.child.wait(30s), 0);
  ASSERT_TRUE(quorin::testing::wait_for_path(record, 10s)) << "the installer did not run";
  const auto ran = release_testing::read_installer_record(record);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->arguments, "--passive");
  EXPECT_EQ(ran->session, ran->pid) << "the installer has a session of its own";
  const fs::path after = record.string() + ".after";
  EXPECT_FALSE(fs::exists(after)) << "the installer ended before the program";
  EXPECT_TRUE(quorin::testing::wait_for_path(after, 15s))
      << "the installer did not outlive the program";
}

// A file held open for writing cannot be run (ETXTBSY): the hand-over gives up after its retries,
// so the dialog shows "installing" and then the refusal, and Quorin goes on as it was.
TEST_F(UpdateWindow, AnInstallerHeldOpenCannotStartAndQuorinGoesOn) {
  publish({}, {{"installUpdates", true}});
  start({"--games"});
  ASSERT_EQ(invoke("app_update_check")["value"]["phase"], "available");
  open_dialog();
  pace_installer("quorin-setup-0.3.0", 4, 300ms);
  const int install = start_call("app_update_install", {{"version", "0.3.0"}});
  int held = -1;
  fs::path installer;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (held < 0 && std::chrono::steady_clock::now() < deadline) {
    for (const fs::path& folder : install_folders()) {
      installer = folder / "quorin-installer";
      held = ::open(installer.c_str(), O_WRONLY | O_CLOEXEC);
      if (held >= 0) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(held, 0) << "no installer file appeared";
  EXPECT_TRUE(dialog_says("Verified. Installing and restarting Quorin…", 15s));
  screenshot("installing");
  const json answer = wait_call(install, 15s);
  ::close(held);
  const std::string refusal = "The installer could not be started: starting " + installer.string() +
                              " failed: Text file busy (os error 26). Quorin was not changed.";
  EXPECT_EQ(answer, json({{"ok", false}, {"value", refusal}}));
  const json status = update_status();
  EXPECT_EQ(status["phase"], "available");
  EXPECT_EQ(status["error"], refusal);
  EXPECT_TRUE(dialog_says(refusal));
  screenshot("start-failed");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running());
  json gate = play_gate_event();
  EXPECT_EQ(gate["phase"], "confirming") << "Play is possible again: " << gate;
  // Not left quitting: a termination request ends the program as it always does.
  ::kill(run.child.pid(), SIGTERM);
  EXPECT_EQ(run.child.wait(20s), 0);
}

TEST_F(UpdateWindow, AZeroDelayAsksTheFeedAtOnceAndNeverWithoutAFeed) {
  publish({}, {{"updateCheckDelay", 0}});
  // At once, not after the 20 s that a fixture without the delay waits.
  const auto launched = std::chrono::steady_clock::now();
  start();
  const auto deadline = launched + 15s;
  while (count_requests(server, "/updates/latest.json") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(count_requests(server, "/updates/latest.json"), 1) << "no check within 15 s";
  json status;
  for (int i = 0; i < 100 && (status = update_status())["phase"] != "available"; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status["phase"], "available");
  EXPECT_EQ(status["version"], "0.3.0");
  ::kill(run.child.pid(), SIGTERM);
  ASSERT_EQ(run.child.wait(20s), 0);

  edit_fixture(server, {{"updates", nullptr}});
  server.clear_requests();
  start();
  std::this_thread::sleep_for(3s);
  status = update_status();
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["phase"], "idle");
  EXPECT_EQ(invoke("app_update_check")["value"]["phase"], "idle");
  EXPECT_EQ(count_requests(server, "/updates/latest.json"), 0);
}

}  // namespace
}  // namespace quorin::desktop_testing
