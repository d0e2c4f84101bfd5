#include "main/setup_hook.h"

#include "main/automation_runner.h"
#include "main/shell.h"

namespace quorin::app {

Result<void, std::string> setup_app(const framework::AppHandle& app, CommandLine command_line) {
  SetupOutcome state = build_app_state(app, command_line);
  if (command_line.automation) {
    // No managed state, menu, window or thread: the task reports a set-up message as the
    // action's failure and ends the process.
    std::string action = *command_line.automation;
    automation_task(app, std::move(state), std::move(action), std::move(command_line));
    return {};
  }
  if (!state) return unexpected(std::move(state).error());
  app.manage(*state);
  return start_desktop(app, command_line, *state);
}

}  // namespace quorin::app
