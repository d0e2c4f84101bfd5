/*
 * Lets one test binary play two parts. In the test process, run_scenario starts the same
 * executable again with a scenario name and JSON arguments in its environment; in that child, a
 * global googletest environment sees the name and starts the application in place of the tests.
 * The scenario runs on a second thread while the main thread runs the application, so each script
 * is posted to the main thread and its answer comes back through a future. The exit code and
 * stderr carry the outcome back to the test.
 */
#include "desktop_scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "framework/application.h"
#include "framework/services.h"
#include "framework/threads.h"
#include "framework/webview.h"
#include "main/app_config.h"
#include "main/command_line.h"
#include "main/page_assets.h"
#include "main/shell.h"
#include "main/start_up.h"

namespace quorin::desktop_testing {
namespace {

constexpr char kScenarioVariable[] = "QUORIN_WINDOW_SCENARIO";
constexpr char kArgumentsVariable[] = "QUORIN_WINDOW_ARGUMENTS";

// A function-local static is built on first use, so registrations made during static
// initialisation of other source files find a constructed map whatever order they run in.
std::map<std::string, Scenario>& scenarios() {
  static std::map<std::string, Scenario> registered;
  return registered;
}

// The scenario's thread: waits for both pages, runs the scenario, ends the application.
void run_on_its_thread(const framework::AppHandle& app, Scenario scenario) {
  std::thread([app, scenario] {
    DesktopRun run(app, app.state<app::App>());
    // Loaded: its own document (not the first blank one) complete.
    const nlohmann::json loaded = true;
    for (const char* label : {"shell", "quorin"}) {
      nlohmann::json state;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // The null start value differs from true, so each page is asked at least once, and each has
      // its own 30 seconds.
      while (state != loaded && std::chrono::steady_clock::now() < deadline) {
        state = run.eval_now(
            label, "location.href !== 'about:blank' && document.readyState === 'complete'");
        if (state != loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      run.expect_eq(state, loaded, std::string(label) + " loads");
    }
    // A page that did not load has already been recorded as a failure, so the scenario is skipped,
    // but the application still exits with that verdict.
    if (!run.failed()) scenario(run);
    app.exit(run.verdict());
  }).detach();
}

[[noreturn]] void run_desktop(Scenario scenario, const std::vector<std::string>& arguments) {
  std::vector<app::OsText> texts(arguments.begin(), arguments.end());
  const app::CommandLine command_line = app::parse_command_line(texts);
  framework::Builder builder("app_window_tests");
  builder.service(std::make_shared<framework::UpdaterConfiguration>())
      .service(std::make_shared<framework::Opener>())
      .invoke_handler(app::dispatch_app_command)
      .setup([command_line, scenario](const framework::AppHandle& app) {
        auto started = app::setup_app(app, command_line);
        // The thread starts only after setup succeeded, since it reads the App state straight
        // away.
        if (started) run_on_its_thread(app, scenario);
        return started;
      })
      .on_start_failure([](const std::string& description) { app::stop_start_up(description); });
  framework::AppContext context = app::build_configuration(
      app::page_assets(), framework::run_on_thread_with_stack, app::build_generated_context);
  auto application = builder.build(std::move(context));
  if (!application) app::stop_start_up(application.error());
  application->run(app::on_run_event);
}

// Runs the requested scenario instead of the tests, once every registration has run.
class ScenarioEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(kScenarioVariable);
    // Without the variable this is the ordinary test process, and the tests go on.
    if (name == nullptr) return;
    const auto found = scenarios().find(name);
    if (found == scenarios().end()) std::_Exit(125);
    const char* text = std::getenv(kArgumentsVariable);
    const nlohmann::json arguments =
        nlohmann::json::parse(text != nullptr ? text : "[]", nullptr, false);
    run_desktop(found->second, arguments.get<std::vector<std::string>>());
  }
};

// googletest owns the environment and calls SetUp from RUN_ALL_TESTS, which is after static
// initialisation.
[[maybe_unused]] ::testing::Environment* const scenario_environment =
    ::testing::AddGlobalTestEnvironment(new ScenarioEnvironment);

}  // namespace

std::string DesktopRun::run_script(const std::string& label, const std::string& script) {
  // Shared because the callback may still fire after the wait below has timed out; the promise
  // must outlive this call.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  app.post_to_main_thread([app = app, label, script, promise] {
    framework::WebView* view = app.webview(label);
    if (view == nullptr) {
      promise->set_value("null");
      return;
    }
    view->eval(script, [promise](std::string json) { promise->set_value(std::move(json)); });
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "null";
  return future.get();
}

nlohmann::json DesktopRun::eval(const std::string& label, const std::string& expression) {
  // The script keeps the settled value in the page, and it is read back until it is there. A
  // document replaced meanwhile loses it: then the answer is null.
  const std::string key = "window.__quorinTest" + std::to_string(++next_eval_);
  // Calling the expression inside then() turns a synchronous throw into a rejection, stored as
  // null. The first call on a run stores under window.__quorinTest1, the next under 2, so a late
  // value is never taken for a newer one.
  const std::string start = "(function () { Promise.resolve().then(function () { return (" +
                            expression + "); }).then(function (value) { " + key +
                            " = { value: value === undefined ? null : value }; }, function () { " +
                            key + " = { value: null }; }); return true; })()";
  if (run_script(label, start) != "true") return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Two layers of JSON are undone: for 7 the page yields the string {"value":7}, which the
    // second parse makes an object. Until the value settles, the string is null and polling goes
    // on; the wrapper object is what tells a settled null from no value yet.
    const nlohmann::json text = nlohmann::json::parse(
        run_script(label, "JSON.stringify(" + key + " || null)"), nullptr, false);
    if (text.is_string()) {
      const nlohmann::json settled = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
      if (settled.is_object()) return settled["value"];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

nlohmann::json DesktopRun::eval_now(const std::string& label, const std::string& script) {
  return nlohmann::json::parse(run_script(label, script), nullptr, false);
}

nlohmann::json DesktopRun::eval_until(const std::string& label, const std::string& expression,
                                      const nlohmann::json& expected,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  nlohmann::json last;
  // The limit is checked only between evaluations, so a slow one can overrun it; with a limit of
  // zero nothing is evaluated and null is returned.
  while (std::chrono::steady_clock::now() < deadline) {
    last = eval(label, expression);
    if (last == expected) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

void DesktopRun::settle(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  // The empty task returns only once the main thread has run it, so a main thread still busy after
  // the sleep prolongs the wait.
  on_main([] {});
}

bool register_scenario(const char* name, Scenario scenario) {
  // Registering a name again replaces the earlier scenario.
  scenarios()[name] = scenario;
  return true;
}

ScenarioResult run_scenario(DesktopSession& session, const std::string& name,
                            const std::vector<std::string>& arguments) {
  const Environment environment = session.environment(
      {{kScenarioVariable, name}, {kArgumentsVariable, nlohmann::json(arguments).dump()}});
  Child child = start_child("/proc/self/exe", {}, environment, session.data_home());
  ScenarioResult result;
  // If no exit code arrives within 90 seconds the result is -1, which differs from the 0 of a
  // passing scenario.
  result.exit_code = child.wait(std::chrono::seconds(90)).value_or(-1);
  result.errors = child.err();
  return result;
}

}  // namespace quorin::desktop_testing
