/*
 * Runs one named action to its end and turns what happened into a JSON report and an exit code.
 * automation_task moves the handle, the set-up outcome and the command line into a runtime task,
 * which calls run_automation_action and then asks for the exit. Errors travel as text in an
 * AutomationResult, so a failed set-up, job or update step is reported in the same form as an
 * action's own failure. The update check and the rehearsal read their answers from the status cell
 * in App, after the steps that work on it.
 */
#include "main/automation_runner.h"

#include <utility>

#include "framework/async_runtime.h"
#include "framework/context.h"
#include "main/command_jobs.h"
#include "main/status_snapshot.h"
#include "main/update_tasks.h"
#include "quorin/games/actions.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "updates/hand_over.h"
#include "updates/updater/install_folder.h"

namespace quorin::app {
namespace {

// The game library's own actions, on the blocking pool.
AutomationResult library_action(App& app, const std::string& action,
                                const CommandLine& command_line) {
  games::ActionOptions options;
  options.account = command_line.account;
  options.screenshot = command_line.screenshot;
  // Two results are nested here. The outer one fails when the job itself broke, for example by a
  // panic, and its description becomes the error text; the inner one is the action's own value or
  // error and passes through unchanged.
  auto finished = automation_action_job(app.games, action, std::move(options)).wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  return std::move(finished).value();
}

// The same check as the command's, with the action's own result.
AutomationResult update_check_action(const framework::AppHandle& handle, App& app,
                                     const std::string& version) {
  QUORIN_TRY_VOID(updates::check_for_update(app.update_status, app_updater_setup(handle, app)));
  const updates::UpdateStatus status = updates::update_status_snapshot(app.update_status);
  nlohmann::json result = {
      {"available", false}, {"current", version}, {"edition", app.update_settings.edition}};
  // Both conditions are needed before the version is dereferenced. Otherwise the answer keeps
  // "available": false and has neither a "note" nor a "version" key, while an available update
  // without notes has "note": null.
  if (status.phase == updates::UpdatePhase::available && status.version) {
    result["available"] = true;
    result["note"] = status.notes ? nlohmann::json(*status.notes) : nlohmann::json(nullptr);
    result["version"] = *status.version;
  }
  return result;
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Everything the install does but start the installer.
AutomationResult update_prepare_action(const framework::AppHandle& handle, App& app) {
  const CommandBodies bodies = shell_command_bodies();
  const updates::InstallSeam seam =
      app_install_seam(handle, app, bodies.probe_unsaved_work, bodies.close_room);
  {
    // The block limits how long the prepared installer lives: it must outlast the confirmation and
    // the room close, as it does in a real install, and is gone before the result is built. A
    // failure in either step returns early, so the rehearsed mark is set only after both
    // succeeded.
    updates::PreparedUpdate prepared = QUORIN_TRY(
        updates::install_pending_update(app.update_status, app_updater_setup(handle, app), {}));
    QUORIN_TRY_VOID(updates::confirm_and_close_room(app.update_status, seam));
    updates::set_update_rehearsed(app.update_status);
  }  // the installer is dropped here
  // Taken after the rehearsed mark, so that the report shows it. "verified" can be a constant
  // because a failed download or verification has already returned above.
  const updates::UpdateStatus status = updates::update_status_snapshot(app.update_status);
  return nlohmann::json{{"bytes", or_null(status.total)},
                        {"rehearsed", status.rehearsed},
                        {"verified", true},
                        {"version", or_null(status.version)}};
}

// The installer started straight after the download; the report is written before the
// hand-over, which ends the process once the installer runs.
AutomationResult update_install_action(const framework::AppHandle& handle, App& app,
                                       const CommandLine& command_line) {
  // Unlike the rehearsal, this path neither asks about unsaved work nor closes the room.
  // `prepared` stays in scope through the hand-over, which uses its updater and installer.
  updates::PreparedUpdate prepared = QUORIN_TRY(
      updates::install_pending_update(app.update_status, app_updater_setup(handle, app), {}));
  write_automation_report(
      command_line.report,
      nlohmann::json{
          {"installing", true}, {"verified", true}, {"version", prepared.release.version}});
  // Reaching the next line means that the installer did not take over. The error returned then
  // makes run_automation_action write a second report, which replaces the "ok": true one written
  // above.
  const updates::UpdaterError error =
      updates::hand_over_to_installer(handle, prepared.updater, prepared.installer);
  return unexpected(error.text);
}

// Names not listed here go to the game library unchanged, so a new shell action needs its own line
// before the last return, and its name hides a library action of the same name.
AutomationResult run_action_of(const framework::AppHandle& handle, App& app,
                               const std::string& action, const CommandLine& command_line) {
  const std::string version = handle.context().package_info.version.to_string();
  if (action == "about") return app_facts_json(handle, app);
  if (action == "app-update-check") return update_check_action(handle, app, version);
  if (action == "app-update-prepare") return update_prepare_action(handle, app);
  if (action == "app-update-install") return update_install_action(handle, app, command_line);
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
  // The result of the write is dropped on purpose: the exit code follows the action alone, so a
  // caller can see code 0 and still find no report.
  static_cast<void>(platform::write_whole_file(*path, text));
}

int run_automation_action(const framework::AppHandle& app, SetupOutcome setup,
                          const std::string& action, const CommandLine& command_line) {
  const std::optional<std::filesystem::path>& report = command_line.report;
  // The lambda gives the early returns one place to land, so that a failed set-up also reaches the
  // report and the exit code below.
  AutomationResult result = [&]() -> AutomationResult {
    if (!setup) return unexpected(std::move(setup).error());
    // Moving the pointer out leaves `setup` without a share of the App. A copy would keep the App
    // alive in the parameter until after the report is written.
    const std::shared_ptr<App> state = std::move(setup).value();
    // Before the action, so that what the action finds (and the process's end) follows it.
    updates::remove_unused_install_folders(state->data_folder);
    return run_action_of(app, *state, action, command_line);
  }();  // App is released here, before the report is written
  write_automation_report(report, result);
  return result ? kAutomationSucceeded : kAutomationFailed;
}

void automation_task(framework::AppHandle app, SetupOutcome setup, std::string action,
                     CommandLine command_line) {
  // The captures are owned by the task because this function returns before it runs. The lambda is
  // mutable so that `setup` can be moved on, which is possible once.
  framework::spawn_task([app = std::move(app), setup = std::move(setup), action = std::move(action),
                         command_line = std::move(command_line)]() mutable {
    const int code = run_automation_action(app, std::move(setup), action, command_line);
    app.exit(code);
  });
}

}  // namespace quorin::app
