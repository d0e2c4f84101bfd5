// The application's one menu, set for the whole application before the window "main" exists,
// so that it shows as that window's menu bar: the website's home page, a reload, an update
// check and quitting; the Games tab with Play and Leave.
#pragma once

#include <string>

#include "framework/app_handle.h"
#include "framework/menu.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// The menu's two submenus, in their order.
framework::Menu app_menu();

// Sets the menu, drops the one before it and only then registers on_menu_event; an error is
// the framework's menu error. Main thread, once, from the setup hook.
Result<void, std::string> build_app_menu(const framework::AppHandle& app);

// What each item does, by its id compared byte for byte; an unknown id does nothing. Never
// waits: quitting and leaving the room run on threads of their own. Main thread.
void on_menu_event(const framework::AppHandle& app, const std::string& id);

}  // namespace quorin::app
