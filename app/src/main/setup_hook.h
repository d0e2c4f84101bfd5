// The setup hook's two branches. setup_app itself is declared in shell.h.
#pragma once

#include <memory>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "main/command_line.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// The desktop branch, once App is managed: the session check, the removal of unused installer
// folders, the menu, the window "main" with its two web views, the first tab and the periodic
// update check. An error stops the program.
// Main thread.
Result<void, std::string> start_desktop(const framework::AppHandle& app,
                                        const CommandLine& command_line,
                                        const std::shared_ptr<App>& state);

}  // namespace quorin::app
