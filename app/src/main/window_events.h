// The handler of the window "main"'s events. Main thread.
#pragma once

#include "framework/app_handle.h"
#include "framework/window.h"

namespace quorin::app {

// Resizes and scale changes lay the tabs out again; moves and focus changes tell the room
// where the window is; a close request is held back while a room is open.
void on_window_event(const framework::AppHandle& app, framework::WindowEvent& event);

}  // namespace quorin::app
