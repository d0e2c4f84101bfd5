// Under a display: the shell page's global object invokes commands through the channel and
// hears an event; the website's web view gets no channel at all.
#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/asset_scheme.h"
#include "framework/async_runtime.h"
#include "main/app_config.h"
#include "main/page_assets.h"
#include "testing/temp_folder.h"

namespace quorin::framework {
namespace {

// Placed at document creation: every call is made before the channel is up, so each one must
// wait in the queue.
constexpr char kProbe[] = R"JS((function () {
  var s = window.__smoke = {};
  var api = window.__QUORIN__;
  if (!api) { s.error = 'no global object'; return; }
  function keep(key) { return function (value) { s[key] = value; }; }
  api.event.listen('status', keep('event'));
  api.core.invoke('games_status', { probe: true }).then(keep('answer'), keep('answerError'));
  api.core.invoke('games_update').then(keep('jobAnswer'), keep('jobError'));
  api.core.invoke('plugin:event|emit', { event: 'x' }).then(keep('emitAllowed'), keep('emitError'));
  api.core.invoke('nope').then(keep('unknownAllowed'), keep('unknownError'));
  api.core.invoke('show_tab', {}).then(keep('argAllowed'), keep('argError'));
  api.core.invoke('sign_out').then(keep('notFoundAllowed'), keep('notFoundError'));
  api.core.invoke('room_leave').then(keep('droppedAllowed'), keep('droppedError'));
})();)JS";

// Without the `|| null`, a document where the probe has not run would give undefined, which has no
// JSON text. The pollers take null as a sign to ask again.
constexpr char kReadProbe[] = "JSON.stringify(window.__smoke || null)";

// Null until the page has loaded: the probe's answers can come before its style sheet applies.
constexpr char kReadPage[] = R"JS(document.readyState !== 'complete' ? 'null' : JSON.stringify({
  csp: (document.querySelector('meta[http-equiv="Content-Security-Policy"]') || {}).content || null,
  display: getComputedStyle(document.body).display,
  inlineRan: (function () {
    var element = document.createElement('script');
    element.textContent = 'window.__inlineRan = true';
    document.head.appendChild(element);
    return window.__inlineRan === true;
  })(),
  inlineStyled: (function () {
    var element = document.createElement('style');
    element.textContent = 'body { display: block !important; }';
    document.head.appendChild(element);
    return getComputedStyle(document.body).display !== 'grid';
  })(),
  ownFileFetched: (function () {
    var request = new XMLHttpRequest();
    try {
      request.open('GET', 'games.css', false);
      request.send();
      return true;
    } catch (error) {
      return false;
    }
  })()
}))JS";

// typeof gives "undefined" for a missing name instead of throwing, so this can be read where none
// of the objects exist. The last entry is the error the probe leaves when it finds no global
// object.
constexpr char kReadWebsite[] =
    "JSON.stringify([typeof window.__QUORIN__, typeof window.qt, typeof window.QWebChannel, "
    "(window.__smoke || {}).error || null])";

// Gathered by callbacks in the child process, where a failed googletest expectation would not
// reach the parent. finish turns them into the exit code.
std::vector<std::string> failures;

void expect(const nlohmann::json& actual, const nlohmann::json& expected, const char* what) {
  if (actual != expected) {
    failures.push_back(std::string(what) + ": " + actual.dump() + " != " + expected.dump());
  }
}

void finish(const AppHandle& app) {
  for (const std::string& failure : failures) std::cerr << "smoke: " << failure << std::endl;
  app.exit(failures.empty() ? 0 : 1);
}

// The eval answer is a JSON string holding the script's JSON text.
nlohmann::json read_back(const std::string& json) {
  // Parsed twice, both times without exceptions. The answer "\"{\\\"a\\\":1}\"" first gives the
  // string {"a":1}, then the object. An outer value that is not a string becomes null; inner text
  // that does not parse becomes a discarded value, which is neither null nor an object.
  const auto text = nlohmann::json::parse(json, nullptr, false);
  if (!text.is_string()) return nullptr;
  return nlohmann::json::parse(text.get<std::string>(), nullptr, false);
}

// Plays the application's commands. True means the command was taken, even if its answer comes
// later or not at all; false leaves it unhandled, and the page's call is then rejected as not
// found.
bool smoke_commands(Invoke& call) {
  if (call.command == "games_status") {
    call.responder.resolve({{"answer", 42}});
    // The page refreshes on every "status": only the probe's own call is followed by one.
    if (call.args.contains("probe")) {
      (void)call.app.emit_to("shell", "status", {{"heard", true}});
      (void)call.app.emit_to("quorin", "status", {{"heard", true}});
    }
    return true;
  }
  if (call.command == "games_update") {
    // The responder is captured by value, as the answer may be given after this handler has
    // returned and `call` is gone.
    spawn_task([responder = call.responder] {
      // The panic on the blocking thread must come back from wait() as an error instead of ending
      // the process; its description is what the page's call is rejected with.
      auto result = spawn_blocking([]() -> int { panic("the pack could not be checked"); }).wait();
      if (result) {
        responder.resolve(*result);
      } else {
        responder.reject(result.error().description);
      }
    });
    return true;
  }
  if (call.command == "room_leave") return true;  // handled, but its responder is dropped
  if (call.command == "show_tab") {
    // The probe passes an empty object, so string_arg fails and its error text goes to the page
    // unchanged.
    auto tab = call.string_arg("tab");
    if (!tab) {
      call.responder.reject(tab.error());
    } else {
      call.responder.resolve(nullptr);
    }
    return true;
  }
  return false;
}

// The shell's web view showing content that is not the application's own: same scripts and
// transport, but the access check refuses every call.
void poll_remote_probe(const AppHandle& app) {
  app.webview("shell")->eval(kReadProbe, [app](std::string json) {
    const nlohmann::json smoke = read_back(json);
    // Soon after the navigation this may still read the old document. There games_status was
    // answered, so it has jobError but no answerError; asking for both keys keeps its results from
    // being taken for the new document's.
    if (!smoke.is_object() || !smoke.contains("answerError") || !smoke.contains("jobError")) {
      QTimer::singleShot(50, [app] { poll_remote_probe(app); });
      return;
    }
    // The same call got 42 while the view showed the application's own page; now only the content
    // differs.
    expect(smoke["answerError"], "Command games_status not allowed by ACL", "remote content");
    expect(smoke["jobError"], "Command games_update not allowed by ACL", "remote content job");
    finish(app);
  });
}

void check_website(const AppHandle& app) {
  app.webview("quorin")->eval(kReadWebsite, [app](std::string json) {
    expect(read_back(json), {"undefined", "undefined", "undefined", "no global object"},
           "the website's view");
    // Navigates the shell's own view, which keeps its channel and scripts while the content
    // becomes foreign. This throws away the page that the earlier checks read, so it has to come
    // after them.
    auto moved = app.webview("shell")->navigate(QUrl("data:text/html,<title>elsewhere</title>"));
    if (!moved) failures.push_back(moved.error());
    QTimer::singleShot(50, [app] { poll_remote_probe(app); });
  });
}

void check_page(const AppHandle& app) {
  app.webview("shell")->eval(kReadPage, [app](std::string json) {
    const nlohmann::json page = read_back(json);
    // Null means that the document is still loading. The next try goes through a timer, so the
    // event loop stays free to finish the load.
    if (page.is_null()) {
      QTimer::singleShot(50, [app] { check_page(app); });
      return;
    }
    // A missing key falls back to null and is reported as a mismatch instead of throwing.
    expect(page.value("csp", nlohmann::json()), app::kContentSecurityPolicy, "served policy");
    expect(page.value("display", nlohmann::json()), "grid", "the style sheet applies");
    expect(page.value("inlineRan", nlohmann::json()), false, "an inline script is refused");
    // The inline style would set display to block, so any value other than grid counts as applied.
    // If the style sheet itself failed to load, this check fails along with the one for grid.
    expect(page.value("inlineStyled", nlohmann::json()), false, "an inline style is refused");
    expect(page.value("ownFileFetched", nlohmann::json()), false,
           "the page may not fetch even its own files");
    check_website(app);
  });
}

// Waits until every call of the probe has settled and the event has been heard, then compares the
// results. The answers arrive in no fixed order, so nothing is compared before all the keys are
// there.
void poll_probe(const AppHandle& app) {
  app.webview("shell")->eval(kReadProbe, [app](std::string json) {
    const nlohmann::json smoke = read_back(json);
    // Only the expected outcomes are listed. A call that settles the other way, say as
    // emitAllowed, leaves emitError missing, so the polling goes on until the time limit ends the
    // run with 3.
    const char* keys[] = {"event",        "answer",   "jobError",      "emitError",
                          "unknownError", "argError", "notFoundError", "droppedError"};
    const bool complete =
        smoke.is_object() && std::all_of(std::begin(keys), std::end(keys),
                                         [&](const char* key) { return smoke.contains(key); });
    // Tested before completeness: without the global object the probe stops early and the other
    // keys never appear, so waiting for them would only hide the cause behind a timeout.
    if (smoke.is_object() && smoke.contains("error")) {
      failures.push_back("shell: " + smoke["error"].dump());
      finish(app);
      return;
    }
    if (!complete) {
      QTimer::singleShot(50, [app] { poll_probe(app); });
      return;
    }
    expect(smoke["answer"], {{"answer", 42}}, "answer");
    expect(smoke["event"], {{"event", "status"}, {"payload", {{"heard", true}}}}, "event");
    expect(smoke["jobError"], "A background job failed (the pack could not be checked).",
           "failed job");
    expect(smoke["emitError"], "Command plugin:event|emit not allowed by ACL", "emit");
    expect(smoke["unknownError"], "Command nope not allowed by ACL", "unknown command");
    expect(smoke["argError"], "invalid args `tab` for command `show_tab`: missing required key",
           "missing argument");
    // Unlike "nope", sign_out gets past the access check, but smoke_commands returns false for it,
    // hence the different message.
    expect(smoke["notFoundError"], "Command sign_out not found", "unhandled command");
    expect(smoke["droppedError"], "Command room_leave ended without an answer", "dropped answer");
    check_page(app);
  });
}

WindowOptions main_window(double width, double height) {
  WindowOptions options;
  options.label = "main";
  options.title = "Quorin";
  options.inner_size = {width, height};
  return options;
}

// Builds one window with two web views and starts the checks. They run as a chain, each started
// from the callback of the one before: poll_probe, check_page, check_website, poll_remote_probe,
// and finish, which ends the process.
Result<void, std::string> smoke_setup(const AppHandle& app) {
  if (app.window("main") != nullptr) return unexpected(std::string("a window opened by itself"));
  Window* window = QUORIN_TRY(app.create_window(main_window(800, 600)));
  WebViewOptions shell;
  shell.label = "shell";
  shell.url = asset_url("index.html");
  shell.bounds = {0, 0, 800, 600};
  shell.initialization_scripts = {kProbe};
  WebView* page = QUORIN_TRY(window->add_webview(shell));
  // Copies the shell's options, with its address and probe script, and changes only the label and
  // bounds. A channel missing here therefore cannot be put down to different content.
  WebViewOptions website = shell;
  website.label = "quorin";
  website.bounds = {0, 44, 800, 556};
  WebView* site = QUORIN_TRY(window->add_webview(website));
  if (!page->has_channel() || site->has_channel()) {
    return unexpected(std::string("the channel went to the wrong web view"));
  }
  // The one limit on the whole chain, as the polls themselves retry without end. Code 3 sets a
  // timeout apart from a failed check, which gives 1.
  QTimer::singleShot(25000, [] { stop_process("smoke: timed out", 3); });
  poll_probe(app);
  return {};
}

// Meant as the statement of an EXPECT_EXIT, since it ends the process it runs in. Code 2 marks a
// run that could not start: no display, no context or no application.
[[noreturn]] void run_gui(InvokeHandler commands, SetupHook setup) {
  if (std::getenv("DISPLAY") == nullptr)
    stop_process("needs $DISPLAY (scripts/test starts one)", 2);
  auto context = app::build_generated_context(app::page_assets());
  if (!context) stop_process(context.error(), 2);
  Builder builder("app_tests");
  builder.invoke_handler(std::move(commands)).setup(std::move(setup));
  auto application = builder.build(std::move(*context));
  if (!application) stop_process(application.error(), 2);
  application->run({});
}

class ShellPage : public ::testing::Test {
 protected:
  // In this style the child process starts the test program anew and runs the test from its top,
  // instead of going on from a fork of a process that may have threads. Code ahead of an
  // EXPECT_EXIT therefore runs in the child as well.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ShellPage, InvokesCommandsAndHearsEventsThroughItsChannelOnly) {
  // The empty pattern matches any error output, so the exit code alone decides.
  EXPECT_EXIT(run_gui(smoke_commands, smoke_setup), ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellPage, ExitRequestAfterThePageLoadedEndsWithItsCode) {
  const SetupHook setup = [](const AppHandle& app) -> Result<void, std::string> {
    QUORIN_TRY_VOID(app.set_engine_arguments("--disable-features=msWebOOUI"));
    Window* window = QUORIN_TRY(app.create_window(main_window(640, 480)));
    WebViewOptions options;
    options.label = "shell";
    options.url = asset_url("index.html");
    options.bounds = {0, 0, 640, 480};
    WebView* view = QUORIN_TRY(window->add_webview(options));
    // The same call was accepted before the web view was added and must be refused now, so success
    // is the failure here.
    if (app.set_engine_arguments("--late").has_value()) {
      return unexpected(std::string("engine arguments taken after the engine started"));
    }
    // Code 7 is used by nothing else in these runs, so it can only come from this request.
    QObject::connect(view, &QWebEngineView::loadFinished, view, [app](bool) { app.exit(7); });
    QTimer::singleShot(25000, [] { stop_process("timed out", 3); });
    return {};
  };
  EXPECT_EXIT(run_gui({}, setup), ::testing::ExitedWithCode(7), "");
}

// Every document of the page makes the same first call; the answer to the first document's
// call comes only after the page has been reloaded, and must not settle the second's.
constexpr char kFirstCall[] = R"JS((function () {
  window.__answer = null;
  window.__QUORIN__.core.invoke('room_leave').then(
      function (value) { window.__answer = value; },
      function (error) { window.__answer = 'rejected: ' + error; });
})();)JS";

// Any answer that is not null ends the polling, a rejection or the first document's answer
// included; either then fails the comparison.
void poll_answer(const AppHandle& app) {
  app.webview("shell")->eval("JSON.stringify(window.__answer)", [app](std::string json) {
    const nlohmann::json answer = read_back(json);
    if (answer.is_null()) {
      QTimer::singleShot(50, [app] { poll_answer(app); });
      return;
    }
    expect(answer, "for the second document", "the second document's answer");
    finish(app);
  });
}

TEST_F(ShellPage, AnAnswerForAnEarlierDocumentDoesNotSettleALaterCall) {
  // Shared, since the handler has to remember the first call's responder until the second call.
  // Empty means that no document has called yet.
  auto earlier = std::make_shared<std::optional<Responder>>();
  const InvokeHandler commands = [earlier](Invoke& call) {
    if (call.command != "room_leave") return false;
    if (!*earlier) {
      earlier->emplace(call.responder);  // answered later, once the page has been reloaded
      // The new document runs kFirstCall again, which brings the second room_leave to this
      // handler.
      call.app.webview("shell")->reload_page();
      return true;
    }
    (*earlier)->resolve("for the first document");
    // The late answer to the first call goes out ahead of this one. The 200 ms give it time to
    // show: if it settled the second call, the poll started below would read "for the first
    // document" and fail.
    QTimer::singleShot(
        200, [responder = call.responder] { responder.resolve("for the second document"); });
    poll_answer(call.app);
    return true;
  };
  const SetupHook setup = [](const AppHandle& app) -> Result<void, std::string> {
    Window* window = QUORIN_TRY(app.create_window(main_window(640, 480)));
    WebViewOptions options;
    options.label = "shell";
    options.url = asset_url("index.html");
    options.bounds = {0, 0, 640, 480};
    options.initialization_scripts = {kFirstCall};
    QUORIN_TRY(window->add_webview(options));
    QTimer::singleShot(25000, [] { stop_process("timed out", 3); });
    return {};
  };
  EXPECT_EXIT(run_gui(commands, setup), ::testing::ExitedWithCode(0), "");
}

// A website's cookie and its local storage, written by one run that then asks to exit, are
// there for the next run on the same data folder.
SetupHook website_storage_run(std::filesystem::path folder, bool write) {
  // Makes the setup for one run. The writing run exits with 0 once both writes are confirmed; the
  // reading run exits with 0 only if both values come back.
  return [folder = std::move(folder), write](const AppHandle& app) -> Result<void, std::string> {
    Window* window = QUORIN_TRY(app.create_window(main_window(640, 480)));
    WebViewOptions options;
    options.label = "quorin";
    options.bounds = {0, 0, 640, 480};
    options.data_directory = folder;
    WebView* view = QUORIN_TRY(window->add_webview(options));
    // Shared by the copies of one_done, as the two confirmations come through separate callbacks
    // in either order. Exiting at the first would leave the other write unconfirmed.
    auto pending = std::make_shared<int>(2);  // written: the cookie store has it, the page too
    const auto one_done = [app, pending] {
      if (--*pending == 0) app.exit(0);
    };
    if (write) {
      QObject::connect(view->page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                       view, [one_done](const QNetworkCookie& cookie) {
                         // Another cookie must not count, or the run could exit before "sid" is in
                         // the store.
                         if (cookie.name() == "sid") one_done();
                       });
    }
    QObject::connect(view, &QWebEngineView::loadFinished, view, [app, view, write, one_done](bool) {
      if (write) {
        // Max-Age makes the cookie persistent; a session cookie would not be expected to outlive
        // the run. Secure is why the page needs an https address.
        view->eval(
            "document.cookie = 'sid=abc; Secure; Max-Age=31536000; Path=/';"
            "localStorage.setItem('k', 'v'); true",
            [one_done](std::string) { one_done(); });
        return;
      }
      // The result is compared as text, so it must match exactly, down to the missing blank after
      // the comma.
      view->eval("[document.cookie, localStorage.getItem('k')]", [app](std::string json) {
        if (json != R"(["sid=abc","v"])") std::cerr << "read back " << json << std::endl;
        app.exit(json == R"(["sid=abc","v"])" ? 0 : 1);
      });
    });
    // The base address gives the inline page an https origin for its cookie and storage without
    // any request over the network. It comes after the connections above, so that loadFinished
    // cannot be missed.
    view->setHtml(QStringLiteral("<p>site</p>"), QUrl(QStringLiteral("https://example.test/")));
    QTimer::singleShot(25000, [] { stop_process("timed out", 3); });
    return {};
  };
}

TEST_F(ShellPage, ExitRequestKeepsTheWebsitesCookiesAndStorage) {
  // Both runs are children that run this test anew: the parent names the folder in the
  // environment, which they inherit.
  constexpr char kFolderVariable[] = "QUORIN_TEST_WEBSITE_DATA";
  std::optional<quorin::testing::TempFolder> owned;
  // Unset only in the parent. A child finds the variable and uses the parent's folder, so both
  // runs share one; `owned` keeps that folder in place until the second run has ended.
  if (std::getenv(kFolderVariable) == nullptr) {
    owned.emplace();
    setenv(kFolderVariable, (owned->path() / "webview").c_str(), 1);
  }
  const std::filesystem::path folder = std::getenv(kFolderVariable);
  // The writing run has to come first, as the second one only reads what it left.
  EXPECT_EXIT(run_gui({}, website_storage_run(folder, true)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run_gui({}, website_storage_run(folder, false)), ::testing::ExitedWithCode(0), "");
  // Left set, the variable would make a repeat of this test in the same process take itself for a
  // child and use a folder that is gone.
  if (owned) unsetenv(kFolderVariable);
}

}  // namespace
}  // namespace quorin::framework
