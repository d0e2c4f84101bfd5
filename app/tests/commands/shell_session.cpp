/*
 * Runs test scenarios against the application in a child process of its own, with a real window
 * and web view and a local fixture server. expect_shell_session starts the child, whose main
 * thread builds the application and then runs its event loop, while a detached thread waits for
 * the page, runs the scenario and cleans up. That thread reaches the page through scripts
 * evaluated on the main thread; a recorder placed in the page keeps answers and events until they
 * are read back as JSON. The child's exit code carries the result to the parent, so nothing a
 * scenario changes in memory reaches the test that started it.
 */
#include "shell_session.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <future>
#include <span>
#include <thread>

#include "framework/application.h"
#include "framework/asset_scheme.h"
#include "framework/assets.h"
#include "framework/panic.h"
#include "main/app_config.h"
#include "main/page_assets.h"
#include "main/page_commands.h"
#include "quorin/platform/credential_store.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::app::testing {
namespace {

// Together these name the one credential entry that is cleared before and after a session.
constexpr char kIdentifier[] = "com.tessaly.quorin";
constexpr char kSessionUser[] = "fixture-client-session";

// The page: nothing of its own but what the framework puts in and the recorder below.
constexpr char kIndexHtml[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>commands</title></head>"
    "<body></body></html>";

// Placed at document creation: listens to the five events, settles calls by number, and
// marks itself ready once a call made after the listens has come back (the channel serves
// calls in order, so the listens are registered by then).
constexpr char kRecorder[] = R"JS((function () {
  var t = window.__t = { log: [], answers: {}, ready: false, error: null };
  var api = window.__QUORIN__;
  if (!api) { t.error = 'no global object'; return; }
  ['tab', 'room', 'status', 'app-update', 'check-app-update'].forEach(function (name) {
    api.event.listen(name, function (event) {
      t.log.push({ event: name, payload: event.payload === undefined ? null : event.payload });
    });
  });
  t.call = function (id, name, args) {
    function settle(ok) {
      return function (value) {
        if (value === undefined) value = null;
        t.answers[id] = { ok: ok, value: value, text: JSON.stringify(value) };
        t.log.push({ answer: id });
      };
    }
    api.core.invoke(name, args).then(settle(true), settle(false));
  };
  api.core.invoke('recorder_ready').then(function () {}, function () { t.ready = true; });
})();)JS";

// The timer in run_shell_session ends the process after this time. The fixture server is given 30
// s more, 180 s in all, so it does not run out before the session does.
constexpr auto kSessionLimit = 150s;

// The buffer starts at the encoder's worst-case size. The encoder reads size as the room available
// and overwrites it with the bytes written, which the final resize relies on.
std::string brotli(std::string_view plain) {
  std::string compressed(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = compressed.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    framework::stop_process("could not compress the test page", 2);
  }
  compressed.resize(size);
  return compressed;
}

const framework::AssetTable& test_page_assets() {
  // All three objects are static because each refers to the one before: the asset's span points
  // into this string, and the table into the array. They must outlive any page load.
  static const std::string compressed = brotli(kIndexHtml);
  static const framework::Asset assets[] = {
      {"/index.html", "text/html; charset=utf-8",
       std::span(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()),
       sizeof kIndexHtml - 1},
  };
  static const framework::AssetTable table{assets};
  return table;
}

void clear_session_entry() {
  auto entry = platform::open_credential_entry(kIdentifier, kSessionUser);
  if (entry) entry->clear();
}

// The eval answer is a JSON string holding the script's JSON text.
nlohmann::json read_back(const std::string& json) {
  // Two layers come off: a script yielding JSON.stringify(true) arrives as a quoted string, the
  // first parse gives the text true and the second the boolean. Parsing does not throw. An answer
  // that is not a string gives null, and unreadable inner text gives a discarded value, so callers
  // test for an array or object before using the result.
  const auto text = nlohmann::json::parse(json, nullptr, false);
  if (!text.is_string()) return nullptr;
  return nlohmann::json::parse(text.get<std::string>(), nullptr, false);
}

Result<void, std::string> open_window(const framework::AppHandle& app,
                                      const ShellOptions& options) {
  const int width = options.real_page ? 1280 : 800;
  const int height = options.real_page ? 860 : 600;
  framework::WindowOptions window_options;
  window_options.label = "main";
  window_options.title = "Quorin";
  window_options.inner_size = {static_cast<double>(width), static_cast<double>(height)};
  framework::Window* window = QUORIN_TRY(app.create_window(window_options));
  // The views are laid out from the size the window reports, not from the size asked for above.
  const framework::PhysicalSize size = window->inner_size();
  framework::WebViewOptions shell;
  shell.label = "shell";
  shell.url = framework::asset_url("index.html");
  shell.bounds = {0, 0, size.width, size.height};
  // The recorder goes into the real page as well, so calls and the event log work the same with
  // either page.
  shell.initialization_scripts = {kRecorder};
  QUORIN_TRY(window->add_webview(shell));
  if (options.quorin_view) {
    framework::WebViewOptions website;
    website.label = "quorin";
    website.url = QUrl(QStringLiteral("about:blank"));
    // The view starts 44 below the top and is 44 shorter, so it ends at the window's bottom edge:
    // with an inner height of 600 it covers 44 to 600.
    website.bounds = {0, 44, size.width, size.height - 44};
    QUORIN_TRY(window->add_webview(website));
  }
  return {};
}

bool wait_for_page(ShellSession& session, const framework::AppHandle& app) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Shared with the callback, so an answer that comes after the 5 s wait still finds a live
    // promise. Each round makes a new one, and a late answer to an earlier round is simply lost.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    app.run_on_main_thread([app, promise] {
      app.webview("shell")->eval("JSON.stringify(window.__t ? [__t.ready, __t.error] : null)",
                                 [promise](std::string json) { promise->set_value(json); });
    });
    if (future.wait_for(5s) == std::future_status::ready) {
      const nlohmann::json state = read_back(future.get());
      // Null means the recorder has not run yet and polling goes on. An error text ends the wait
      // at once, since the recorder stops there and would never become ready.
      if (state.is_array() && state[1].is_string()) {
        session.fail("the page: " + state[1].get<std::string>());
        return false;
      }
      if (state.is_array() && state[0] == true) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  session.fail("the page did not get ready");
  return false;
}

// The scenario's thread: waits for the page, runs the scenario, cleans up and ends the process.
void drive(framework::AppHandle app, std::shared_ptr<App> state,
           quorin::testing::FixtureServer* server, std::filesystem::path home, Scenario scenario) {
  ShellSession session(app, std::move(state), *server);
  // A page that never gets ready skips the scenario but not the cleanup below; the failure is
  // already recorded in the session.
  if (wait_for_page(session, app)) {
    // An exception leaving a thread's function would terminate the process before the cleanup, so
    // it is turned into a recorded failure.
    try {
      scenario(session);
    } catch (...) {
      session.fail("the scenario failed: " + framework::failure_message(std::current_exception()));
    }
  }
  const std::filesystem::path folder = server->folder();
  // The server stops before its folder is deleted, so it is not serving from files that are
  // disappearing.
  server->stop();
  clear_session_entry();
  // A folder that cannot be deleted does not change the verdict.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove_all(home, ignored);
  app.exit(session.verdict());
}

[[noreturn]] void run_shell_session(ShellOptions options, const Scenario& scenario) {
  if (std::getenv("DISPLAY") == nullptr) {
    framework::stop_process("needs $DISPLAY (run inside scripts/test-session)", 2);
  }
  // Nothing here is destroyed: the process ends through the framework's exit.
  auto* home = new quorin::testing::TempFolder;
  // Set before the server and the application are made, so that user data looked up through this
  // variable lands in the temporary folder.
  setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
  quorin::testing::FixtureServerOptions server_options;
  server_options.lifetime = std::chrono::duration_cast<std::chrono::seconds>(kSessionLimit + 30s);
  auto* server = new quorin::testing::FixtureServer(server_options);
  if (!server->running()) framework::stop_process("the fixture server did not start", 2);
  // A session cut short by the time limit never reaches the cleanup in drive, so an entry it left
  // is removed here too.
  clear_session_entry();

  auto context = build_generated_context(options.real_page ? page_assets() : test_page_assets());
  if (!context) framework::stop_process(context.error(), 2);
  // The bodies are moved out first; the setup lambda then takes over what is left of the options.
  auto bodies = std::make_shared<const CommandBodies>(std::move(options.bodies));
  const bool manage_app = options.manage_app;
  framework::Builder builder("app_command_tests");
  builder.invoke_handler(page_command_handler(bodies))
      .setup([=, options = std::move(options)](
                 const framework::AppHandle& app) -> Result<void, std::string> {
        CommandLine command_line;
        command_line.fixture = server->folder();
        std::shared_ptr<App> state = QUORIN_TRY(build_app_state(app, command_line));
        // Without this the state still exists and the scenario reaches it through the session, but
        // the framework does not hold it.
        if (manage_app) app.manage(state);
        QUORIN_TRY_VOID(open_window(app, options));
        // Covers a scenario that hangs. Exit code 3 differs from the 0 that the parent expects, so
        // the test fails.
        QTimer::singleShot(kSessionLimit, [] { framework::stop_process("session: timed out", 3); });
        // Started last, because wait_for_page uses the shell view without checking that it exists.
        // It is detached since this thread goes on to the event loop and the process ends from
        // drive.
        std::thread(drive, app, std::move(state), server, home->path(), scenario).detach();
        return {};
      });
  auto application = builder.build(std::move(*context));
  if (!application) framework::stop_process(application.error(), 2);
  application->run({});
}

}  // namespace

ShellSession::ShellSession(framework::AppHandle handle, std::shared_ptr<App> app_state,
                           quorin::testing::FixtureServer& fixture)
    : FailureRecorder("session"),
      app(std::move(handle)),
      state(std::move(app_state)),
      server(fixture) {}

// Call it from the scenario's thread: the script runs on the main thread, which must stay free
// while this one waits.
nlohmann::json ShellSession::eval(const std::string& script) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  app.run_on_main_thread([handle = app, script, promise]() mutable {
    framework::WebView* view = handle.webview("shell");
    if (view == nullptr) {
      // Without a shell view the caller gets a null value and no failure is recorded here.
      promise->set_value("null");
      return;
    }
    view->eval(script, [promise](std::string json) { promise->set_value(json); });
  });
  // Gives up this side's reference. If the callback is then destroyed without being called, the
  // promise goes with it and get() below throws at once instead of the wait running its full 10 s.
  promise.reset();
  if (future.wait_for(10s) != std::future_status::ready) {
    fail("a script in the page did not complete: " + script.substr(0, 60));
    return nullptr;
  }
  try {
    return read_back(future.get());
  } catch (const std::future_error&) {
    fail("a script in the page was dropped: " + script.substr(0, 60));
    return nullptr;
  }
}

// Returns without waiting for the answer, so several calls can be under way, told apart by number.
// JSON text doubles as script literals, which takes care of quoting: call 3 of games_play with no
// arguments becomes __t.call(3, "games_play", {}). The closing stringify only gives eval something
// to read back.
int ShellSession::start(std::string_view command, const nlohmann::json& args) {
  const int call = next_call_++;
  eval("__t.call(" + std::to_string(call) + ", " + nlohmann::json(command).dump() + ", " +
       args.dump() + "); JSON.stringify(true)");
  return call;
}

std::optional<Answer> ShellSession::settled(int call) {
  const nlohmann::json answer =
      eval("JSON.stringify(__t.answers[" + std::to_string(call) + "] || null)");
  // An unsettled call reads as null. A settled one is always an object, even when its value is
  // false or null.
  if (!answer.is_object()) return std::nullopt;
  // The text is the page's own serialisation, which keeps the key order that parsing into the
  // value loses.
  return Answer{answer.value("ok", false), answer.value("value", nlohmann::json()),
                answer.value("text", std::string())};
}

Answer ShellSession::wait(int call, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looks before checking the time, so even a zero limit gets one look.
    if (auto answer = settled(call)) return *answer;
    if (std::chrono::steady_clock::now() > deadline) {
      fail("call " + std::to_string(call) + " did not settle");
      return Answer{false, "no answer", ""};
    }
    std::this_thread::sleep_for(10ms);
  }
}

Answer ShellSession::call(std::string_view command, const nlohmann::json& args) {
  return wait(start(command, args));
}

nlohmann::json ShellSession::log() {
  nlohmann::json entries = eval("JSON.stringify(__t.log)");
  // A failed read becomes an empty array, so callers can take its size or loop over it.
  return entries.is_array() ? entries : nlohmann::json::array();
}

nlohmann::json ShellSession::log_from(std::size_t from) {
  const nlohmann::json entries = log();
  nlohmann::json later = nlohmann::json::array();
  // The page only appends to its log, so an earlier size stays a valid mark. Answers count as
  // entries too, not just events; a mark past the end yields nothing.
  for (std::size_t i = from; i < entries.size(); ++i) later.push_back(entries[i]);
  return later;
}

std::vector<nlohmann::json> ShellSession::events(std::string_view name) {
  std::vector<nlohmann::json> payloads;
  for (const auto& entry : log()) {
    // Entries that mark an answer have no event key and fall out here.
    if (entry.value("event", "") == name) payloads.push_back(entry["payload"]);
  }
  return payloads;
}

void ShellSession::screenshot(const std::string& name) {
  // Two frames and a moment for the compositor, so that the pixels show what was just drawn.
  eval(
      "window.__frames = 0; requestAnimationFrame(function () { requestAnimationFrame("
      "function () { window.__frames = 2; }); }); JSON.stringify(0)");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The counter turns 2 only inside the second frame. After 5 s the picture is taken anyway.
  while (eval("JSON.stringify(window.__frames)") != 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(150ms);
  const std::filesystem::path folder = QUORIN_COMMAND_SHOTS_DIR;
  const std::filesystem::path path = folder / (name + ".png");
  bool saved = false;
  // Capturing by reference works because the call returns only after the work has run.
  on_main_thread([&] {
    framework::Window* window = app.window("main");
    if (window == nullptr || window->screen() == nullptr) return;
    std::filesystem::create_directories(folder);
    saved = window->screen()
                ->grabWindow(window->winId())
                .toImage()
                .save(QString::fromStdString(path.string()));
  });
  check(saved, "the screenshot " + path.string());
}

// Blocks with no limit of its own until the work is done, so it belongs on the scenario's thread;
// only the session timer would end a wait that hangs.
void ShellSession::on_main_thread(const std::function<void()>& work) {
  std::promise<void> done;
  auto future = done.get_future();
  app.run_on_main_thread([&] {
    work();
    done.set_value();
  });
  future.wait();
}

void expect_shell_session(ShellOptions options, const Scenario& scenario) {
  // This style runs the test binary afresh for the child, instead of carrying on from a fork of a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_shell_session(std::move(options), scenario), ::testing::ExitedWithCode(0), "");
}

bool on_main_thread(const framework::AppHandle& app) {
  return app.on_main_thread();
}

void Latch::open() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing it and going to
    // sleep. Nothing here closes the latch again.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Latch::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns at once if already open, and false if the limit passes first.
  return opened_.wait_for(lock, limit, [&] { return open_; });
}

bool Latch::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void Seen::add(nlohmann::json entry) {
  std::lock_guard lock(mutex);
  entries.push_back(std::move(entry));
}

nlohmann::json Seen::all() const {
  std::lock_guard lock(mutex);
  // Copies under the lock, so the caller can read the result while other threads keep adding.
  return entries;
}

std::size_t Seen::count() const {
  std::lock_guard lock(mutex);
  return entries.size();
}

// Plays both sides of the sign-in: the library asks for a code, the fixture server approves it for
// the account, and polling lets the library pick up the approval.
void sign_in_library(ShellSession& session, const std::string& account_id) {
  games::Games& games = *session.state->games;
  auto started = games.request_sign_in_code("Quorin for Windows (tests)");
  if (!started) {
    session.fail("no sign-in code: " + started.error());
    return;
  }
  session.server.approve(started->value("code", ""),
                         {{"id", account_id}, {"email", account_id + "@example.test"}});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto progress = games.poll_pending_sign_in();
    if (progress && progress->state == games::SignInProgress::State::kSignedIn) break;
    // Any state other than pending or signed in is final. A poll without a result is tried again
    // until the deadline.
    if (progress && progress->state != games::SignInProgress::State::kPending) {
      session.fail("the sign-in ended: " + progress->text);
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  session.check(games.auth().signed_in_account() == account_id,
                "the library is not signed in as " + account_id);
}

// Version 7 goes to content/room/7 under the server's folder, which drive deletes at the end.
void publish_pack(ShellSession& session, std::uint64_t version) {
  quorin::testing::write_stand_in_pack(
      session.server.folder() / "content" / "room" / std::to_string(version),
      nlohmann::json::object(), version);
}

}  // namespace quorin::app::testing
