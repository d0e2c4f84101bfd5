#include "main/automation_runner.h"

#include <utility>

#include "framework/async_runtime.h"
#include "framework/context.h"
#include "main/command_jobs.h"
#include "quorin/games/actions.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"

namespace quorin::app {
namespace {

constexpr char kDefaultProductName[] = "Quorin";

nlohmann::json about(const framework::AppHandle& handle, App& app, const std::string& version) {
  const std::optional<std::string>& product = handle.context().config.product_name;
  nlohmann::json settings;
  {
    std::lock_guard lock(app.settings_mutex);
    settings = settings_to_json(app.settings);
  }
  return {
      {"edition", app.update_settings.edition},
      {"fixture", app.fixture},
      {"productName", product && !product->empty() ? *product : kDefaultProductName},
      {"settings", std::move(settings)},
      {"updates", updates::update_settings_json(app.update_settings)},
      {"version", version},
  };
}

// The game library's own actions, on the blocking pool.
AutomationResult library_action(App& app, const std::string& action,
                                const CommandLine& command_line) {
  games::ActionOptions options;
  options.account = command_line.account;
  options.screenshot = command_line.screenshot;
  auto finished = automation_action_job(app.games, action, std::move(options)).wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  return std::move(finished).value();
}

AutomationResult run_action_of(const framework::AppHandle& handle, App& app,
                               const std::string& action, const CommandLine& command_line) {
  const std::string version = handle.context().package_info.version.to_string();
  if (action == "about") return about(handle, app, version);
  return library_action(app, action, command_line);
}

}  // namespace

nlohmann::json automation_report(const AutomationResult& result) {
  if (result) return {{"ok", true}, {"result", *result}};
  return {{"error", result.error()}, {"ok", false}};
}

void write_automation_report(const std::optional<std::filesystem::path>& path,
                             const AutomationResult& result) {
  if (!path) return;
  const std::string text = games::write_json_pretty(automation_report(result));
  static_cast<void>(platform::write_whole_file(*path, text));
}

int run_automation_action(const framework::AppHandle& app, SetupOutcome setup,
                          const std::string& action, const CommandLine& command_line) {
  const std::optional<std::filesystem::path>& report = command_line.report;
  AutomationResult result = [&]() -> AutomationResult {
    if (!setup) return unexpected(std::move(setup).error());
    const std::shared_ptr<App> state = std::move(setup).value();
    return run_action_of(app, *state, action, command_line);
  }();  // App is released here, before the report is written
  write_automation_report(report, result);
  return result ? kAutomationSucceeded : kAutomationFailed;
}

void automation_task(framework::AppHandle app, SetupOutcome setup, std::string action,
                     CommandLine command_line) {
  framework::spawn_task([app = std::move(app), setup = std::move(setup), action = std::move(action),
                         command_line = std::move(command_line)]() mutable {
    const int code = run_automation_action(app, std::move(setup), action, command_line);
    app.exit(code);
  });
}

}  // namespace quorin::app
