// The application's one native menu, set for the whole application before the window exists.
#pragma once

#include <string>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// Builds and sets the menu and registers its event handler; an error is the framework's menu
// error. Main thread, once, from the setup hook.
Result<void, std::string> build_app_menu(const framework::AppHandle& app);

}  // namespace quorin::app
