// What a person does and sees at the real application's window, on an X server of the test's
// own: a private Xvfb (focus is per display), key presses through XTest, the window manager's
// close (WM_DELETE_WINDOW), map state, geometry and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace quorin::app::desktop_testing {

// An X11 window id (Xlib's Window, kept out of this header: Xlib's macros clash with Qt's).
using XWindow = unsigned long;

// A private Xvfb, 1600 x 1000, on the display number it picks itself (-displayfd).
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool running() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct WindowGeometry {
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
};

// A second X connection, the test's own.
class Desk {
 public:
  explicit Desk(const std::string& display);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The top-level, managed (not override-redirect) windows whose _NET_WM_PID is `pid`.
  std::vector<XWindow> windows_of(std::int64_t pid);
  // The one titled `title`, once it is mapped; none when `limit` passes first.
  std::optional<XWindow> wait_for_window(std::int64_t pid, const std::string& title,
                                         std::chrono::milliseconds limit);
  // A mapped top-level window titled `title` of any client; 0 when there is none.
  XWindow mapped_window_titled(const std::string& title);
  // The mapped override-redirect windows whose _NET_WM_PID is `pid`: its open menus.
  std::vector<XWindow> popups_of(std::int64_t pid);
  // The window that has the keyboard focus; 0 for none or the root.
  XWindow focused();
  std::string title(XWindow window);
  bool mapped(XWindow window);
  // Whether the window still exists on the server.
  bool exists(XWindow window);
  std::optional<WindowGeometry> geometry(XWindow window);

  // Gives the window the keyboard focus, as a click on it would.
  void focus(XWindow window);
  // Presses and releases the keys in order, holding the ones before the last: {"Alt_L", "q"}
  // is Alt+Q; a single {"Alt_L"} is Alt pressed and released alone.
  void keys(const std::vector<std::string>& chord);
  // Presses and releases each key in turn: {"Alt_L", "Down", "Return"}.
  void tap(const std::vector<std::string>& sequence);
  // A click with the first button at a point on the screen.
  void click(int x, int y);
  // Moves the pointer to a point on the screen.
  void move_pointer(int x, int y);
  // What a window manager sends when the close button is pressed.
  void request_close(XWindow window);

  // The whole screen.
  WindowGeometry screen();
  // The whole screen as a PNG file.
  bool screenshot(const std::filesystem::path& path);
  // The colour (0xRRGGBB) at a point of the screen.
  std::uint32_t pixel(int x, int y);
  // The colours of a rectangle of the screen, row by row; empty when it is off the screen.
  std::vector<std::uint32_t> pixels(const WindowGeometry& area);

 private:
  unsigned long atom(const char* name);
  void flush();
  // The top-level windows whose _NET_WM_PID is `pid`, managed or override-redirect.
  std::vector<XWindow> top_levels_of(std::int64_t pid, bool override_redirect);

  ::_XDisplay* display_ = nullptr;
};

}  // namespace quorin::app::desktop_testing
