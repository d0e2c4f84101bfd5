// The system asking the program to end, where it does so by signal (on Linux SIGTERM, SIGINT
// and SIGHUP: a desktop log-out, a closing terminal). The signal handler only records the
// signal; what follows runs on the main thread. On Windows the system asks through the window,
// and nothing is watched here.
#pragma once

#include <functional>

#include "framework/app_handle.h"

namespace quorin::framework {

using EndSignalHandler = std::function<void(const AppHandle& app, int signal)>;

// From now on each of the three signals reaches `handler` on the main thread instead of ending
// the process. Main thread, once.
void watch_end_signals(const AppHandle& app, EndSignalHandler handler);

// Ends the process at once, as `signal` would have without a handler. Any thread.
[[noreturn]] void end_by_signal(int signal);

}  // namespace quorin::framework
