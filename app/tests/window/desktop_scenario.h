// The application's desktop start in a process of the test's own: the real setup hook with the
// real page and website, in fixture mode, inside a DesktopSession. A scenario then runs on a
// thread of its own and reaches the main thread, the web views and App the way the
// application's own code does, so that it can look at what no outside reader sees (focus, the
// room's state). The process ends with 0 when the scenario recorded no failure.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "framework/app_handle.h"
#include "main/app_state.h"
#include "testing/failure_recorder.h"

namespace quorin::desktop_testing {

class DesktopRun : public quorin::testing::FailureRecorder {
 public:
  DesktopRun(framework::AppHandle handle, std::shared_ptr<app::App> app_state)
      : FailureRecorder("scenario"), app(std::move(handle)), state(std::move(app_state)) {}

  const framework::AppHandle app;
  const std::shared_ptr<app::App> state;

  // Runs `work` on the main thread and waits for it.
  template <class Work>
  auto on_main(Work work) -> decltype(work()) {
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    app.post_to_main_thread([promise, work]() mutable {
      if constexpr (std::is_void_v<Value>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    });
    return future.get();
  }

  // A script's JSON value in a web view's main world (a promise is awaited); null when the
  // script threw or gave nothing.
  nlohmann::json eval(const std::string& label, const std::string& expression);
  // A script's completion value as the engine gives it, without waiting for a promise.
  nlohmann::json eval_now(const std::string& label, const std::string& script);
  // Evaluates until the value is `expected`, answering the last value.
  nlohmann::json eval_until(const std::string& label, const std::string& expression,
                            const nlohmann::json& expected,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Lets the main thread work for a while (posted work, events to the pages).
  void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(300));

 private:
  std::string run_script(const std::string& label, const std::string& script);

  int next_eval_ = 0;
};

using Scenario = void (*)(DesktopRun& run);

// Registers a scenario under `name` at static initialisation; always true.
bool register_scenario(const char* name, Scenario scenario);

struct ScenarioResult {
  int exit_code = -1;
  std::string errors;  // the scenario process's stderr
};

// Runs the scenario `name` in a new process of this test binary inside `session`, with the
// application's command-line `arguments`.
ScenarioResult run_scenario(DesktopSession& session, const std::string& name,
                            const std::vector<std::string>& arguments);

}  // namespace quorin::desktop_testing
