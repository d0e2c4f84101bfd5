#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "player_window.h"

namespace quorin::test_player {
namespace {

// The last error of the connection, read after a round trip.
int last_error_code = 0;

int remember_error(Display*, XErrorEvent* event) {
  last_error_code = event->error_code;
  return 0;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr long kMotifDecorations = 1L << 1;

}  // namespace

struct PlayerWindows::State {
  Display* display = nullptr;
  Atom net_wm_pid = None;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  Atom motif_wm_hints = None;
  Atom net_wm_state = None;
  Atom skip_taskbar = None;
  Atom skip_pager = None;
  unsigned long magenta = 0;
};

namespace {

// Out of the taskbar and the pager: the window's own _NET_WM_STATE, which a window manager reads
// when it takes the window at a map.
void set_window_state(const PlayerWindows::State& state, Window window) {
  const Atom skip[] = {state.skip_taskbar, state.skip_pager};
  XChangeProperty(state.display, window, state.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(skip), 2);
}

bool holds_window_state(const PlayerWindows::State& state, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(state.display, window, state.net_wm_state, 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) != Success) {
    return false;
  }
  bool taskbar = false;
  bool pager = false;
  if (data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);  // 32-bit items as longs
    taskbar = std::find(atoms, atoms + count, state.skip_taskbar) != atoms + count;
    pager = std::find(atoms, atoms + count, state.skip_pager) != atoms + count;
  }
  if (data != nullptr) XFree(data);
  return taskbar && pager;
}

// A window manager clears the state when the window is withdrawn: set again from the unmap on,
// whenever it is changed while the window is withdrawn.
void keep_window_state(const PlayerWindows::State& state, Window window) {
  if (holds_window_state(state, window)) return;
  set_window_state(state, window);
  XFlush(state.display);
}

// Asks a window manager that holds the window for the state, as a client asks for a change of a
// mapped window's state: the room may map the window again before the player has heard of its
// withdrawal, and the manager then takes it without the state.
void ask_for_window_state(const PlayerWindows::State& state, Window window) {
  constexpr long kAdd = 1;
  constexpr long kFromApplication = 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = state.net_wm_state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = kAdd;
  event.xclient.data.l[1] = static_cast<long>(state.skip_taskbar);
  event.xclient.data.l[2] = static_cast<long>(state.skip_pager);
  event.xclient.data.l[3] = kFromApplication;
  XSendEvent(state.display, XDefaultRootWindow(state.display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(state.display);
}

}  // namespace

PlayerWindows::PlayerWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}

PlayerWindows::~PlayerWindows() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

std::unique_ptr<PlayerWindows> PlayerWindows::open(std::string& error) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    error = std::string("cannot open the display \"") + (name != nullptr ? name : "") + "\"";
    return nullptr;
  }
  XSetErrorHandler(remember_error);
  auto state = std::make_unique<State>();
  state->display = display;
  state->net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  state->wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  state->wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  state->motif_wm_hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  state->net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  state->skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  state->skip_pager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
  XColor magenta{};
  magenta.red = 0xffff;
  magenta.green = 0;
  magenta.blue = 0xffff;
  const Colormap colormap = XDefaultColormap(display, XDefaultScreen(display));
  state->magenta = XAllocColor(display, colormap, &magenta) != 0 ? magenta.pixel : 0xff00ff;
  return std::unique_ptr<PlayerWindows>(new PlayerWindows(std::move(state)));
}

std::optional<std::uint64_t> PlayerWindows::make(const WindowPlace& place, std::int64_t owner,
                                                 std::string& error) {
  Display* display = state_->display;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = state_->magenta;
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
  last_error_code = 0;
  const Window window =
      XCreateWindow(display, XDefaultRootWindow(display), place.x, place.y,
                    std::max(place.width, 1u), std::max(place.height, 1u), 0, CopyFromParent,
                    InputOutput, nullptr, CWBackPixel | CWEventMask, &attributes);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, state_->net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (owner != 0) XSetTransientForHint(display, window, static_cast<Window>(owner));
  Atom protocols = state_->wm_delete_window;
  XSetWMProtocols(display, window, &protocols, 1);
  XStoreName(display, window, "quorin-player");
  // No frame, as a game given a parent asks for (the Windows form is a popup).
  const long no_decorations[5] = {kMotifDecorations, 0, 0, 0, 0};
  XChangeProperty(display, window, state_->motif_wm_hints, state_->motif_wm_hints, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(no_decorations), 5);
  set_window_state(*state_, window);
  XSync(display, False);
  if (last_error_code != 0) {
    error = "the window could not be made (X error " + std::to_string(last_error_code) + ")";
    return std::nullopt;
  }
  return window;
}

WindowEnd PlayerWindows::wait_for_close(std::uint64_t window) {
  bool mapped = false;
  for (;;) {
    XEvent event{};
    XNextEvent(state_->display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
      return WindowEnd::destroyed;
    }
    if (event.type == ClientMessage && event.xclient.window == window &&
        event.xclient.message_type == state_->wm_protocols && event.xclient.format == 32 &&
        static_cast<Atom>(event.xclient.data.l[0]) == state_->wm_delete_window) {
      return WindowEnd::closed;
    }
    if (event.type == MapNotify && event.xmap.window == window) {
      mapped = true;
      ask_for_window_state(*state_, window);
    }
    if (event.type == UnmapNotify && event.xunmap.window == window) {
      mapped = false;
      keep_window_state(*state_, window);
    }
    if (event.type == PropertyNotify && event.xproperty.window == window && !mapped &&
        event.xproperty.atom == state_->net_wm_state) {
      keep_window_state(*state_, window);
    }
  }
}

}  // namespace quorin::test_player
