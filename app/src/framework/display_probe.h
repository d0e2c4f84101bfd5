// Whether a display can be opened, asked before the GUI application exists, so that a start
// without one ends with a message instead of Qt's abort.
#pragma once

#include <string>

#include "quorin/platform/result.h"

namespace quorin::framework {

// Makes the windowing library safe for several threads; first thing in the process.
void prepare_display_threads();

// Succeeds when the platform Qt will pick can open its display.
Result<void, std::string> probe_display();

}  // namespace quorin::framework
