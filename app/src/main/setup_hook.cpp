/*
 * Builds the application state, then takes one of two ways. An automation action receives the
 * state, or its error, and goes no further here; the desktop way manages the state first, because
 * set_tab and the code after it fetch it through app.state.
 */
#include "main/setup_hook.h"

#include "framework/threads.h"
#include "main/app_menu.h"
#include "main/automation_runner.h"
#include "main/desktop_threads.h"
#include "main/main_window.h"
#include "main/shell.h"
#include "main/shutdown.h"
#include "main/tabs.h"
#include "main/update_tasks.h"
#include "updates/updater/install_folder.h"

namespace quorin::app {

Result<void, std::string> setup_app(const framework::AppHandle& app, CommandLine command_line) {
  SetupOutcome state = build_app_state(app, command_line);
  if (command_line.automation) {
    // No managed state, menu, window or thread: the task reports a set-up message as the
    // action's failure and ends the process.
    std::string action = *command_line.automation;
    // `action` is a copy taken beforehand, since command_line is moved away in this same call.
    automation_task(app, std::move(state), std::move(action), std::move(command_line));
    return {};
  }
  if (!state) return unexpected(std::move(state).error());
  app.manage(*state);
  watch_end_signals(app);
  return start_desktop(app, command_line, *state);
}

Result<void, std::string> start_desktop(const framework::AppHandle& app,
                                        const CommandLine& command_line,
                                        const std::shared_ptr<App>& state) {
  // These threads may outlive this call, so they capture copies and not the `state` reference.
  framework::spawn_thread([games = state->games] { session_check_thread(games); });
  framework::spawn_thread(
      [data = state->data_folder] { updates::remove_unused_install_folders(data); });
  QUORIN_TRY_VOID(build_app_menu(app));
  QUORIN_TRY_VOID(create_main_window(app));
  // Needs the web views to exist: show_website_tab quietly does nothing without the website's
  // view.
  set_tab(app, command_line.games);
  const std::chrono::seconds delay = app.state<App>()->first_check_delay;
  framework::spawn_thread([app, delay] {
    update_check_thread(app, delay, sleep_for,
                        [app] { static_cast<void>(run_update_check_blocking(app)); });
  });
  return {};
}

}  // namespace quorin::app
