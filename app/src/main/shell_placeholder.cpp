// Until shutdown exists: no run-event handling.
#include "main/shell.h"

namespace quorin::app {

void on_run_event(const framework::AppHandle& app, framework::RunEvent& event) {
  (void)app;
  (void)event;
}

}  // namespace quorin::app
