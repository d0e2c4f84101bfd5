/*
 * Runs the real application in a forked child of a test, plays a scenario against its website tab
 * from a worker thread, and brings the scenario's JSON back through a file. Control goes from
 * run_tab_app to run_child, whose set-up hook builds the state, sets the sign-in cookie, opens the
 * window and then starts the scenario thread and a watchdog. TabSession's methods run on the
 * scenario thread and reach views and windows by posting work to the main thread and blocking
 * until it is done, so they need that thread's event loop running. Scripts follow the same route,
 * and their completion text becomes JSON before a scenario sees it.
 */
#include "website/tab_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QPixmap>
#include <QScreen>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <atomic>
#include <future>
#include <iostream>
#include <thread>

#include "framework/application.h"
#include "framework/asset_scheme.h"
#include "framework/panic.h"
#include "framework/services.h"
#include "framework/testing/test_app.h"
#include "framework/threads.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "main/app_config.h"
#include "main/command_line.h"
#include "main/main_window.h"
#include "main/page_assets.h"
#include "main/shell.h"
#include "main/tabs.h"
#include "testing/opened_addresses.h"
#include "testing/temp_folder.h"
#include "website/tab_scripts.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The longest wait for one piece of work on the main thread. When it passes, on_main throws while
// eval_text gives "null", so a stuck main thread ends a scenario in one case and reads as "no
// value yet" in the other.
constexpr auto kMainThreadLimit = 20s;
// Covers a whole scenario, page load included, counted from the end of set-up. The waits a
// scenario may run through have to add up to less than this, or the watchdog's error replaces its
// result.
constexpr auto kRunLimit = 150s;

// The system browser's stand-in, made on the main thread at set-up.
quorin::testing::OpenedAddresses* opened_addresses = nullptr;

// Heard by the page: every event it is sent, kept in its window.
constexpr char kEventRecorder[] = R"js((function () {
  if (window.__heard) return;
  window.__heard = [];
  var api = window.__QUORIN__;
  if (!api) return;
  ["status", "tab", "room", "app-update"].forEach(function (name) {
    api.event.listen(name, function (event) { window.__heard.push(event); });
  });
})();)js";

// Runs `work` on the main thread and blocks the calling thread for its value. It throws when no
// value comes in time, and the scenario thread's catch turns that into an "error" result.
template <class T>
T on_main(const framework::AppHandle& app, std::function<T()> work) {
  // Shared with the posted work, which may still run after this function has given up and thrown;
  // the promise must then still exist for set_value.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  app.run_on_main_thread([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_for(kMainThreadLimit) != std::future_status::ready) {
    throw std::runtime_error("the main thread did not answer");
  }
  return future.get();
}

// A script's completion text in one web view, waited for on this thread.
std::string eval_text(const framework::AppHandle& app, const std::string& label,
                      const std::string& script, framework::ScriptWorld world) {
  // Held by the posted work and by the script's completion, both of which can outlive the wait
  // below.
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = promise->get_future();
  app.run_on_main_thread([app, label, script, world, promise] {
    framework::WebView* view = app.webview(label);
    if (view == nullptr) {
      // A missing view gives the text of a JSON null, just as a timeout does, so callers polling a
      // view read both as "no value" and need no separate case.
      promise->set_value("null");
      return;
    }
    view->eval(world, script, [promise](std::string text) {
      // A promise takes one value. A further completion for the same script would make set_value
      // throw inside the callback, so that exception ends here and the first text stands.
      try {
        promise->set_value(std::move(text));
      } catch (const std::future_error&) {
      }
    });
  });
  if (future.wait_for(kMainThreadLimit) != std::future_status::ready) return "null";
  return future.get();
}

// The file is the single channel from the child to the test: a finished scenario, a failed set-up
// and a run that took too long all report through it.
void write_result(const std::filesystem::path& path, const json& result) {
  quorin::testing::write_file(path, result.dump(2));
}

// Until the page's listeners are up nothing is heard; scenarios start after.
void listen_to_the_page(const framework::AppHandle& app) {
  // The deadline is looked at between attempts, and an attempt may itself wait for the main
  // thread's full limit, so giving up can take longer than the limit alone.
  const auto deadline = std::chrono::steady_clock::now() + kMainThreadLimit;
  while (eval_text(app, "shell", "typeof window.__QUORIN__ === 'object'",
                   framework::ScriptWorld::main) != "true") {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the page did not load");
    }
    std::this_thread::sleep_for(50ms);
  }
  // Waiting for the completion matters: the recorder has made its listen calls before the
  // scenario's first step. Running it twice would keep the list already there, because it returns
  // early once window.__heard exists.
  eval_text(app, "shell", kEventRecorder, framework::ScriptWorld::main);
}

// Runs as the application's set-up hook. The order counts: the state is managed before the window
// is created, the read limit is changed before a scenario can ask about the tab, and the cookie is
// given to the profile before the window brings up its views.
Result<void, std::string> set_up(const framework::AppHandle& app, const TabAppOptions& options,
                                 const Scenario& scenario, const std::filesystem::path& result) {
  CommandLine command_line;
  command_line.fixture = options.fixture;
  auto built = build_app_state(app, command_line);
  if (!built) return unexpected("set-up: " + built.error());
  std::shared_ptr<App> state = *built;
  if (options.tab_read_limit) state->tab_read_limit = *options.tab_read_limit;
  app.manage(state);

  opened_addresses = new quorin::testing::OpenedAddresses({"https", "http", "mailto", "data"});

  if (options.cookie) {
    // Into the profile the web views are about to use, before the website tab first loads.
    QWebEngineProfile* profile = framework::testing::web_profile(app, state->webview_folder);
    const QUrl site = state->website->site;
    for (QNetworkCookie cookie :
         QNetworkCookie::parseCookies(QByteArray::fromStdString(*options.cookie))) {
      // With the path "/" the cookie goes with requests for the whole host, so pages outside
      // /quorin/ get it too. HttpOnly keeps it out of reach of the page's own scripts.
      cookie.setPath(QStringLiteral("/"));
      cookie.setHttpOnly(true);
      profile->cookieStore()->setCookie(cookie, site.adjusted(QUrl::RemovePath));
    }
  }
  QUORIN_TRY_VOID(create_main_window(app));
  set_tab(app, false);

  // The scenario needs a thread of its own because it blocks on the main thread, whose event loop
  // starts after this hook returns. The state is captured as a shared pointer, so it lives as long
  // as the thread uses it.
  framework::spawn_thread([app, state, scenario, result] {
    json answer;
    try {
      listen_to_the_page(app);
      TabSession session(app, state);
      answer = scenario(session);
    } catch (const std::exception& failure) {
      answer = {{"error", failure.what()}};
    }
    write_result(result, answer);
    app.exit(0);
  });
  // The watchdog sleeps through a normal run and goes away with the process. When the time is up
  // it writes its own result and exits with code 0, so the test reports the message in the file
  // and not just a bad exit code.
  framework::spawn_thread([result] {
    std::this_thread::sleep_for(kRunLimit);
    write_result(result, {{"error", "the scenario did not end in time"}});
    framework::end_process(0);
  });
  return {};
}

// Does not return: the process ends inside run or in stop_process. Failures to build the context
// or the application exit with 3, which the test's expected exit code of 0 rejects.
[[noreturn]] void run_child(const TabAppOptions& options, const Scenario& scenario,
                            const std::filesystem::path& result) {
  framework::Builder builder("app_website_tests");
  builder.service(std::make_shared<framework::UpdaterConfiguration>())
      .service(std::make_shared<framework::Opener>())
      .invoke_handler(dispatch_app_command)
      .setup([options, scenario, result](const framework::AppHandle& app) {
        auto done = set_up(app, options, scenario, result);
        if (!done) write_result(result, {{"error", done.error()}});
        return done;
      });
  auto context = build_generated_context(page_assets());
  if (!context) framework::stop_process("context: " + context.error(), 3);
  auto application = builder.build(std::move(context).value());
  if (!application) framework::stop_process("build: " + application.error(), 3);
  application->run({});
}

}  // namespace

TabSession::TabSession(framework::AppHandle app, std::shared_ptr<App> state)
    : app_(std::move(app)), state_(std::move(state)) {}

// The proxy is made from the application handle and a label, not from the view, so a scenario can
// keep it and go on asking after destroy_tab.
website::QuorinTab TabSession::tab() const {
  return website::QuorinTab(app_, website::kQuorinTabLabel);
}

std::string TabSession::site(const std::string& path) const {
  return website().origin + path;
}

// Marks the shown document's window, starts the load and polls until the mark is gone. A new
// document has a fresh window, where the comparison gives false. While a script gives null the
// wait goes on, as null is not false.
void TabSession::navigate(const std::string& address) const {
  // The document shown now is marked, so that a wait that follows never takes it, still showing
  // the same address complete, for the one this navigation brings.
  constexpr char kMark[] = "window.__leftByTabSession = true";
  const bool marked = eval(kMark, framework::ScriptWorld::application) == true;
  const bool started = on_main<bool>(app_, [app = app_, address] {
    framework::WebView* view = app.webview(website::kQuorinTabLabel);
    return view != nullptr && view->navigate(QUrl(QString::fromStdString(address))).has_value();
  });
  // Without a mark there is nothing to watch disappear, and a load that did not start would leave
  // the mark in place for the full 10 s. The wait's own outcome is not reported, so callers follow
  // up with wait_page.
  if (!marked || !started) return;
  wait_until(
      [&] {
        return eval("window.__leftByTabSession === true", framework::ScriptWorld::application) ==
               false;
      },
      10s);
}

// Returns once the reload is requested, with no mark and no wait. The old document may still be
// shown afterwards, and a wait_page for the same address could accept it.
void TabSession::reload() const {
  on_main<bool>(app_, [app = app_] {
    framework::WebView* view = app.webview(website::kQuorinTabLabel);
    if (view != nullptr) view->reload_page();
    return true;
  });
}

std::string TabSession::committed() const {
  return on_main<std::string>(app_, [app = app_] {
    framework::WebView* view = app.webview(website::kQuorinTabLabel);
    return view == nullptr ? std::string() : view->committed_url().toString().toStdString();
  });
}

json TabSession::eval(const std::string& script, framework::ScriptWorld world) const {
  return website::script_result_value(eval_text(app_, website::kQuorinTabLabel, script, world));
}

// The condition is checked before the clock, so it runs at least once even with a limit of zero. A
// slow condition is not interrupted, and the call can then last longer than `limit`.
bool TabSession::wait_until(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool TabSession::wait_page(const std::string& path, std::chrono::milliseconds limit) const {
  return wait_until(
      [&] {
        // The address is rebuilt as path plus query: one ending in "/quorin/?spoof=1" gives
        // "/quorin/" + "?" + "spoof=1". A fragment is ignored. The query is compared in its
        // encoded form and the path decoded, so `path` has to be written the same way.
        const QUrl address(QString::fromStdString(committed()));
        const QString query = address.query(QUrl::FullyEncoded);
        const std::string shown =
            address.path().toStdString() + (query.isEmpty() ? "" : "?" + query.toStdString());
        return shown == path && eval("document.readyState") == "complete";
      },
      limit);
}

// Each of up to three attempts finds the element's centre, arms a listener, sends the mouse events
// and waits for a sign of arrival. An element that is missing gives false after 5 s. If no click
// arrives, the attempts' 4 s waits pass before the result is false.
bool TabSession::click(const std::string& id) const {
  const std::string element = "document.getElementById(" + website::script_string_literal(id) + ")";
  const std::string locate =
      "(function () { var element = " + element +
      "; if (!element) return null; element.scrollIntoView({block: 'center'});"
      " var box = element.getBoundingClientRect();"
      " return {x: box.left + box.width / 2, y: box.top + box.height / 2}; })()";
  // The page notes the click it receives, so that the caller knows it arrived.
  const std::string watch =
      "(function () { window.__clicked = null; document.addEventListener('click', function (e) {"
      " window.__clicked = (e.target.closest('[id]') || {}).id || null; },"
      " {capture: true, once: true}); return true; })()";
  // The first click into a freshly shown view may be lost; one that arrived is never sent again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Located anew for each attempt, since scrolling or layout may have moved the element. A box
    // at left 40 with width 100 gives x = 90, measured from the view's corner, which is also the
    // origin of the mouse events' local position.
    json point;
    wait_until(
        [&] {
          point = eval(locate);
          return point.is_object();
        },
        5s);
    if (!point.is_object()) return false;
    const std::string before = committed();
    // Armed after `before` is read and ahead of the events. It also resets window.__clicked to
    // null, so a value from an earlier click is not taken for this one.
    eval(watch);
    // A real move, press and release on the view's render widget, as a person's mouse gives them.
    on_main<bool>(app_, [app = app_, x = point["x"].get<double>(), y = point["y"].get<double>()] {
      framework::WebView* view = app.webview(website::kQuorinTabLabel);
      if (view == nullptr) return false;
      // The web engine view hands its input to an inner widget, its focus proxy; mouse events sent
      // to the outer view would not reach the page.
      QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
      view->window().activateWindow();
      target->setFocus(Qt::MouseFocusReason);
      const QPointF local(x, y);
      const QPointF global = target->mapToGlobal(local);
      QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QCoreApplication::sendEvent(target, &move);
      QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(target, &press);
      // The last button argument is the state after the event: the left button is held after the
      // press and no button is after the release.
      QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QCoreApplication::sendEvent(target, &release);
      return true;
    });
    // A busy machine may take seconds to hand the click to the page.
    if (wait_until([&] { return committed() != before || eval("window.__clicked") != nullptr; },
                   4s)) {
      return true;
    }
  }
  return false;
}

void TabSession::screenshot(const std::string& name) const {
  // A page that just finished loading may not be painted yet.
  std::this_thread::sleep_for(500ms);
  on_main<bool>(app_, [app = app_, name] {
    framework::Window* window = app.window("main");
    if (window == nullptr) return false;
    const std::filesystem::path folder = QUORIN_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    // Grabs the window's area from the screen, so the web content appears as it is displayed. A
    // missing window or a failed save leaves no picture and does not fail the scenario.
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    return shot.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
  });
}

// Widgets belong to the main thread, so the deletion happens there. Deleting a null view does
// nothing, which makes a second call harmless; committed() gives "" afterwards.
void TabSession::destroy_tab() const {
  on_main<bool>(app_, [app = app_] {
    delete app.webview(website::kQuorinTabLabel);
    return true;
  });
}

std::vector<std::string> TabSession::opened() const {
  // Handed over through the main thread's queue: let it drain first.
  on_main<bool>(app_, [] { return true; });
  return opened_addresses != nullptr ? opened_addresses->take() : std::vector<std::string>{};
}

// The page returns its list as JSON text inside a string, so it is decoded twice: once as the
// script's value and once as the list. A value that is not a string, such as null for a missing
// view, is passed on as it is.
json TabSession::heard() const {
  const json value = website::script_result_value(eval_text(
      app_, "shell", "JSON.stringify(window.__heard || [])", framework::ScriptWorld::main));
  return value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : value;
}

// The script's completion value is true, not the promise: how the call settles is stored later in
// window.__calls under its number, where invoked() finds it. An undefined result is stored as
// null, because JSON.stringify would leave out a member that is undefined.
int TabSession::invoke(const std::string& command) const {
  // Shared by all sessions in the process, so two calls in the same page do not write to the same
  // entry. The first call gets 1.
  static std::atomic<int> next_call{0};
  const int call = ++next_call;
  eval_text(app_, "shell",
            "(function () { var calls = window.__calls = window.__calls || {}; var id = " +
                std::to_string(call) + "; window.__QUORIN__.core.invoke(" +
                website::script_string_literal(command) +
                ").then(function (value) { calls[id] = {ok: true, value: value === undefined ?"
                " null : value}; }, function (error) { calls[id] = {ok: false, value: error};"
                " }); return true; })()",
            framework::ScriptWorld::main);
  return call;
}

// Polls the entry that invoke() left in the page. A rejected command counts as settled too, with
// "ok" false. Reading does not remove the entry, so the same number can be asked for again.
json TabSession::invoked(int call, std::chrono::milliseconds limit) const {
  const std::string read =
      "JSON.stringify((window.__calls || {})[" + std::to_string(call) + "] || null)";
  json answer;
  wait_until(
      [&] {
        const json text = website::script_result_value(
            eval_text(app_, "shell", read, framework::ScriptWorld::main));
        answer = text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : text;
        return answer.is_object();
      },
      limit);
  return answer.is_object() ? answer : json();
}

// The list of top-level widgets includes hidden ones, so visibility is checked as well; a second
// window opened by a link would raise the count.
int TabSession::windows() const {
  return on_main<int>(app_, [] {
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isWindow() && widget->isVisible()) ++count;
    }
    return count;
  });
}

bool TabSession::tab_visible() const {
  return on_main<bool>(app_, [app = app_] {
    framework::WebView* view = app.webview(website::kQuorinTabLabel);
    return view != nullptr && view->isVisible();
  });
}

// The folder is made before the fork, so parent and child use the same path. The exit check is not
// fatal: the result is read even after a wrong exit code, and an empty or half-written file
// becomes an "error" object.
json run_tab_app(const TabAppOptions& options, const Scenario& scenario) {
  quorin::testing::TempFolder out;
  const std::filesystem::path result = out / "result.json";
  // The fast style forks at the statement, so the child starts with `options` and `scenario` as
  // they are here. The threadsafe style would start the test program again and run the test up to
  // this point a second time.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(run_child(options, scenario, result), ::testing::ExitedWithCode(0), "");
  const json answer = json::parse(quorin::testing::read_file(result), nullptr, false);
  if (answer.is_discarded()) return {{"error", "the application left no result"}};
  return answer;
}

// Leaves tab_read_limit unset, so the application keeps the limit its state was built with.
TabAppOptions signed_in_at(const quorin::testing::FixtureServer& server, const std::string& query) {
  return {server.folder(), server.website_cookie(query)};
}

// The certificate is copied unchanged beside the edited JSON, and the server's folder stays as it
// was. The folder returned can be used as TabAppOptions::fixture. Malformed JSON throws here, in
// the test's own process.
std::filesystem::path fixture_copy(const std::filesystem::path& server_folder,
                                   const std::filesystem::path& folder,
                                   const std::function<void(json&)>& edit) {
  json fixture = json::parse(quorin::testing::read_file(server_folder / "fixture.json"));
  edit(fixture);
  quorin::testing::write_file(folder / "fixture.json", fixture.dump(2));
  quorin::testing::write_file(folder / "fixture-cert.pem",
                              quorin::testing::read_file(server_folder / "fixture-cert.pem"));
  return folder;
}

}  // namespace quorin::app::testing
