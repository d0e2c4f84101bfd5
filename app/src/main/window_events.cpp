/*
 * Routes each event of the main window to the code that lays out the tabs, follows the window or
 * decides about closing.
 */
#include "main/window_events.h"

#include "main/shutdown.h"
#include "main/tabs.h"

namespace quorin::app {

void on_window_event(const framework::AppHandle& app, framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  switch (event.kind()) {
    case Kind::resized:
    case Kind::scale_factor_changed:
      // layout_tabs ends with follow_main_window, so the room needs no second call here.
      layout_tabs(app);
      return;
    case Kind::moved:
    case Kind::focus_gained:
    case Kind::focus_lost:
      follow_main_window(app);
      return;
    case Kind::close_requested:
      on_close_requested(app, event);
      return;
    case Kind::destroyed:
    case Kind::theme_changed:
      return;
  }
}

}  // namespace quorin::app
