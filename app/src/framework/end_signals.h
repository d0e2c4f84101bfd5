// The system asking the program to end, where it does so by signal (on Linux SIGTERM, SIGINT
// and SIGHUP: a desktop log-out, a closing terminal). The signal handler only records the first
// signal, and what follows runs on the main thread, once; later ones are dropped, as the system
// often asks twice (SIGTERM and at once SIGHUP at a session's end, SIGHUP again as a terminal's
// shell exits). Only a second SIGINT, Ctrl-C pressed again, ends the process at once by the
// signal's default action, whatever the main thread is doing. On Windows the system asks
// through the window, and nothing is watched here.
#pragma once

#include <functional>

#include "framework/app_handle.h"

namespace quorin::framework {

using EndSignalHandler = std::function<void(const AppHandle& app, int signal)>;

// From now on the first of the three signals reaches `handler` on the main thread instead of
// ending the process, and the later ones are dropped but a SIGINT after an earlier SIGINT,
// which ends it. Main thread, once.
void watch_end_signals(const AppHandle& app, EndSignalHandler handler);

}  // namespace quorin::framework
