// A real reparenting window manager for the window tests: openbox on a display of the test's
// own, configured as close to its defaults as a test allows (four desktops, the iconify
// animation on, a click focuses and raises, Alt and a drag moves a window, Alt and a drag with
// the third button resizes it from its nearest edge; no menus and no popups), ended with the
// object. Linux only.
#pragma once

#include <optional>
#include <string>

#include "quorin/platform/process.h"
#include "test_folder.h"

struct _XDisplay;  // Xlib's Display

namespace quorin::platform::testing {

class WindowManager {
 public:
  // Starts openbox on `display` (":N") and waits until it manages the screen.
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return running_; }
  // Ends it as a crash would: what it set on the root stays behind.
  void kill();

 private:
  TestFolder home_;
  std::optional<Process> process_;
  ::_XDisplay* probe_ = nullptr;  // the connection that saw it frame a window
  bool running_ = false;
};

// An Xvfb of the test's own on the display number it picks itself, and openbox on it.
class ManagedDisplay {
 public:
  ManagedDisplay();
  ~ManagedDisplay();
  ManagedDisplay(const ManagedDisplay&) = delete;
  ManagedDisplay& operator=(const ManagedDisplay&) = delete;

  bool running() const { return window_manager_ && window_manager_->running(); }
  const std::string& name() const { return name_; }  // ":N"
  void kill_window_manager() {
    if (window_manager_) window_manager_->kill();
  }

 private:
  TestFolder folder_;
  std::optional<Process> server_;
  std::string name_;
  std::optional<WindowManager> window_manager_;
};

}  // namespace quorin::platform::testing
