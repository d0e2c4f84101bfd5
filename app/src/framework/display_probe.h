// Whether a display can be opened, asked before the GUI application exists, so that a start
// without one ends with a message instead of Qt's abort.
#pragma once

#include <string>

#include "quorin/platform/result.h"

namespace quorin::framework {

// Makes the windowing library safe for several threads; first thing in the process.
void prepare_display_threads();

// Linux: Qt's xcb platform unless QT_QPA_PLATFORM names one (the player's window is placed
// through X11; a Wayland desktop runs this through XWayland). Before the application object.
void prefer_x11_platform();

// Succeeds when the platform Qt will pick can open its display.
Result<void, std::string> probe_display();

}  // namespace quorin::framework
