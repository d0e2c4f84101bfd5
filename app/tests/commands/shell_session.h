// A real application for the page's commands: the framework with the dispatcher over a test's
// CommandBodies, App built by build_app_state in fixture mode against a fixture server of its
// own (and the session's keyring), and a window with the web view "shell" showing a page of the
// application's own that calls commands through the real channel and records every answer and
// event. The test's scenario runs on a thread of its own, so it can wait for the page while the
// main thread serves it. The framework runs once per process: each session is a child process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "main/command_bodies.h"
#include "testing/failure_recorder.h"
#include "testing/fixture_server.h"

namespace quorin::app::testing {

using namespace std::chrono_literals;

struct ShellOptions {
  CommandBodies bodies = shell_command_bodies();
  bool manage_app = true;   // App is registered with the framework
  bool quorin_view = true;  // the website's web view "quorin" exists
  // The application's own page instead of the empty recorder page, in a window of the
  // application's size.
  bool real_page = false;
};

// How the page's call settled.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the answer, or the rejection's text
  std::string text;      // the value as the page received it, members in their order
};

// Its failures make the session's process end with 1.
class ShellSession : public quorin::testing::FailureRecorder {
 public:
  ShellSession(framework::AppHandle app, std::shared_ptr<App> state,
               quorin::testing::FixtureServer& server);

  const framework::AppHandle app;
  const std::shared_ptr<App> state;  // also when it is not managed
  quorin::testing::FixtureServer& server;

  // Invokes a command from the page and waits until it settles.
  Answer call(std::string_view command, const nlohmann::json& args = nlohmann::json::object());
  // Invokes without waiting; the call's number for wait() and settled().
  int start(std::string_view command, const nlohmann::json& args = nlohmann::json::object());
  Answer wait(int call, std::chrono::milliseconds limit = 30s);
  std::optional<Answer> settled(int call);

  // What the page heard and when its calls settled, oldest first: {"event", "payload"} or
  // {"answer": call number}.
  nlohmann::json log();
  // The log's entries after the `from`-th.
  nlohmann::json log_from(std::size_t from);
  // The payloads of one event, oldest first.
  std::vector<nlohmann::json> events(std::string_view name);

  // Runs a script in the page; its value read back through JSON.
  nlohmann::json eval(const std::string& script);
  // The window as the screen shows it, saved as command-shots/{name}.png in the build folder.
  void screenshot(const std::string& name);

  // Runs `work` on the main thread and waits for it.
  void on_main_thread(const std::function<void()>& work);

 private:
  int next_call_ = 1;
};

using Scenario = std::function<void(ShellSession& session)>;

// Runs the scenario in a session of its own (a child process) and expects no failure in it.
void expect_shell_session(ShellOptions options, const Scenario& scenario);

// Whether the calling thread is the main thread of the session's application.
bool on_main_thread(const framework::AppHandle& app);

// A gate that fakes wait at: opened once, open for good.
class Latch {
 public:
  void open();
  // False when the limit passes first.
  bool wait(std::chrono::milliseconds limit = 30s);
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by mutex_
};

// What a fake saw: one entry per call, and the thread it ran on.
struct Seen {
  void add(nlohmann::json entry);
  nlohmann::json all() const;
  std::size_t count() const;

  mutable std::mutex mutex;
  nlohmann::json entries = nlohmann::json::array();  // guarded by mutex
};

// The game library linked to `account_id` through the fixture server's device link, as a
// device sign-in approved on the website would leave it.
void sign_in_library(ShellSession& session, const std::string& account_id);

// Publishes a stand-in pack of `version` on the fixture server's content server.
void publish_pack(ShellSession& session, std::uint64_t version);

}  // namespace quorin::app::testing
