// What a person does and sees at a desktop of the test's own, on an X11 connection of the
// test's own: the top-level windows with their properties, maps as they happen, the keyboard
// focus, key presses and clicks through XTest, the window manager's close (WM_DELETE_WINDOW) and
// screen grabs.
#pragma once

#include <QImage>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace quorin::desktop_testing {

using namespace std::chrono_literals;

// An X11 window id (Xlib's Window, kept out of this header: Xlib's macros clash with Qt's).
using XWindow = unsigned long;

struct WindowGeometry {
  int x = 0;  // of its inside, on the screen
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct TopLevel {
  XWindow id = 0;
  std::optional<std::uint32_t> pid;  // _NET_WM_PID
  std::string name;                  // WM_NAME
  bool mapped = false;
  bool override_redirect = false;  // a menu or another popup: no window manager places it
  int x = 0;                       // of its inside, on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;  // WM_NORMAL_HINTS

  WindowGeometry geometry() const { return {x, y, width, height}; }
};

class Desk {
 public:
  // Opens `display`; from now on every map of a top-level window is counted.
  explicit Desk(const std::string& display);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The top-level windows, topmost last: the client window inside a window manager's frame.
  std::vector<TopLevel> top_levels();
  std::optional<TopLevel> find(XWindow id);
  // The mapped, managed top-level window of process `pid` named `name`.
  std::optional<TopLevel> wait_for_window(std::uint32_t pid, const std::string& name,
                                          std::chrono::milliseconds limit = 30s);
  // The managed top-level windows of process `pid`, mapped or not.
  std::vector<XWindow> windows_of(std::uint32_t pid);
  // The mapped override-redirect windows of process `pid`: its open menus.
  std::vector<XWindow> popups_of(std::uint32_t pid);
  // A mapped top-level window named `name` of any client; 0 when there is none.
  XWindow mapped_window_named(const std::string& name);
  bool mapped(XWindow window);
  std::optional<WindowGeometry> geometry(XWindow window);
  // _NET_WM_STATE's atoms by name ("_NET_WM_STATE_SKIP_TASKBAR").
  std::vector<std::string> window_states(XWindow window);
  // Top-level windows mapped since the connection opened.
  int maps_seen();
  // The window that has the keyboard focus; 0 for none or the root.
  XWindow focused();

  // Gives the window the keyboard focus, as a click on it would.
  void focus(XWindow window);
  // Presses and releases the keys in order, holding the ones before the last: {"Alt_L", "q"}
  // is Alt+Q; a single {"Alt_L"} is Alt pressed and released alone.
  void keys(const std::vector<std::string>& chord);
  // Presses and releases each key in turn: {"Alt_L", "Down", "Return"}.
  void tap(const std::vector<std::string>& sequence);
  // A click with the first button at a point on the screen.
  void click(int x, int y);
  void move_pointer(int x, int y);
  // Holds a key ("Alt_L") or a button (the first by default) down, or lets it go: a drag is
  // made of these and the pointer's moves between them.
  void hold_key(const std::string& name, bool down);
  void hold_button(bool down, unsigned int button = 1);
  // What a window manager sends when the close button is pressed.
  void request_close(XWindow window);
  // Asks the window manager to add `state` ("_NET_WM_STATE_ABOVE") to the window's
  // _NET_WM_STATE, as a pager would.
  void add_window_state(XWindow window, const std::string& state);
  // Asks it to add both states, or to take both away, in one request: maximizing is
  // "_NET_WM_STATE_MAXIMIZED_VERT" with "_NET_WM_STATE_MAXIMIZED_HORZ".
  void change_window_states(XWindow window, bool add, const std::string& first,
                            const std::string& second);

  // The window manager's gestures, asked as its title bar, a taskbar or a pager asks them:
  // iconify (WM_CHANGE_STATE with IconicState, as XIconifyWindow sends), activate
  // (_NET_ACTIVE_WINDOW, which restores an iconified window) and a switch of the virtual desktop
  // (_NET_CURRENT_DESKTOP).
  void iconify(XWindow window);
  void activate(XWindow window);
  void switch_desktop(int desktop);
  // The desktop shown (_NET_CURRENT_DESKTOP); -1 when none is named.
  int current_desktop();
  // WM_STATE is IconicState.
  bool iconic(XWindow window);

  WindowGeometry screen();
  // The screen's pixels inside the rectangle; only what lies on the screen.
  QImage grab(const WindowGeometry& area);
  // The colour (0xRRGGBB) at a point of the screen.
  std::uint32_t pixel(int x, int y);
  // Covers `area` with a window of this connection in `cover` (0xRRGGBB), takes it away again
  // and grabs the area: what the X server shows there by itself, the background of the windows
  // under it, until their clients paint (a client that is stopped meanwhile never does).
  QImage uncover(const WindowGeometry& area, std::uint32_t cover);

 private:
  void ask_window_manager(XWindow window, const char* message, std::array<long, 4> data);
  unsigned long atom(const char* name);
  void flush();

  ::_XDisplay* display_ = nullptr;
  int maps_ = 0;
};

}  // namespace quorin::desktop_testing
