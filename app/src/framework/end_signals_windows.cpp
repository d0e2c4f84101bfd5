#include "framework/end_signals.h"

namespace quorin::framework {

// Windows asks a program to end through its windows (close, end of session), not by signal.
void watch_end_signals(const AppHandle& app, EndSignalHandler handler) {
  (void)app;
  (void)handler;
}

}  // namespace quorin::framework
