// X11 form: one Display of our own, used only under the layer's mutex. Writes are flushed, not
// synchronised, so no call waits for another client; only reads make a round trip. Xlib's error
// handler is process-wide: ours swallows the errors of our Display (a window that vanished is an
// everyday event here) and hands every other Display's errors to the handler it replaced.
#include "quorin/platform/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorin::platform {
namespace {

std::atomic<Display*> our_display{nullptr};
std::atomic<XErrorHandler> replaced_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == our_display.load()) return 0;
  const XErrorHandler replaced = replaced_handler.load();
  return replaced != nullptr ? replaced(display, event) : 0;
}

struct Atoms {
  Atom net_wm_pid = None;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  Atom net_supported = None;
  Atom net_active_window = None;
};

struct Connection {
  Display* display = nullptr;
  Window root = None;
  Atoms atoms;
};

std::mutex connection_mutex;
bool connection_tried = false;  // guarded by connection_mutex
Connection connection;          // guarded by connection_mutex

// The connection, opened at the first call; null without a display. Call under the mutex.
const Connection* open_connection() {
  if (connection_tried) return connection.display != nullptr ? &connection : nullptr;
  connection_tried = true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  connection.display = display;
  connection.root = XDefaultRootWindow(display);
  connection.atoms.net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  connection.atoms.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  connection.atoms.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection.atoms.net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  connection.atoms.net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  our_display.store(display);
  replaced_handler.store(XSetErrorHandler(on_x_error));
  return &connection;
}

// Runs `work` with the connection under the mutex; without a display answers `none`.
template <class Work, class Answer>
Answer with_connection(Answer none, Work work) {
  std::lock_guard lock(connection_mutex);
  const Connection* open = open_connection();
  if (open == nullptr) return none;
  return work(*open);
}

template <class Work>
void with_connection(Work work) {
  std::lock_guard lock(connection_mutex);
  if (const Connection* open = open_connection()) work(*open);
}

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// A property of 32-bit items of `type`; empty when absent or unreadable.
std::vector<unsigned long> long_property(const Connection& c, Window window, Atom property,
                                         Atom type, long max_items) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(c.display, window, property, 0, max_items, False, type,
                                        &actual_type, &format, &count, &after, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || actual_type != type || format != 32 || data == nullptr) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return std::vector<unsigned long>(items, items + count);
}

std::optional<std::uint32_t> window_pid(const Connection& c, Window window) {
  const auto pid = long_property(c, window, c.atoms.net_wm_pid, XA_CARDINAL, 1);
  if (pid.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(pid.front());
}

NativeWindow window_owner(const Connection& c, Window window) {
  Window owner = None;
  if (XGetTransientForHint(c.display, window, &owner) == 0) return 0;
  return owner;
}

// The children of `window`, topmost first.
std::vector<Window> children_topmost_first(const Connection& c, Window window) {
  Window root = None;
  Window parent = None;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(c.display, window, &root, &parent, &raw, &count) == 0) return {};
  const std::unique_ptr<Window, XFreeDeleter> children(raw);
  if (children == nullptr) return {};
  std::vector<Window> order(children.get(), children.get() + count);  // bottom first
  std::reverse(order.begin(), order.end());
  return order;
}

std::int16_t position_field(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, SHRT_MIN, SHRT_MAX));
}

unsigned int size_field(std::int32_t value) {
  return static_cast<unsigned int>(std::clamp<std::int32_t>(value, 1, USHRT_MAX));
}

void send_client_message(const Connection& c, Window target, Window about, Atom type, long first,
                         long event_mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.display, target, False, event_mask, &event);
}

}  // namespace

std::optional<NativeWindow> find_owned_window(NativeWindow owner, std::uint32_t pid) {
  return with_connection(std::optional<NativeWindow>(), [&](const Connection& c) {
    // Answers whether `window` carries a process id at all, and records a match.
    std::optional<NativeWindow> found;
    const auto test = [&](Window window) {
      const auto window_process = window_pid(c, window);
      if (window_process && *window_process == pid && window_owner(c, window) == owner) {
        found = window;
      }
      return window_process.has_value();
    };
    for (const Window top : children_topmost_first(c, c.root)) {
      if (test(top)) {
        if (found) return found;
        continue;
      }
      // No process id: perhaps a window manager's frame around the client window.
      for (const Window inner : children_topmost_first(c, top)) {
        test(inner);
        if (found) return found;
      }
    }
    return found;
  });
}

std::optional<WindowRect> window_rect(NativeWindow window) {
  return with_connection(std::optional<WindowRect>(), [&](const Connection& c) {
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (XGetGeometry(c.display, window, &root, &x, &y, &width, &height, &border, &depth) == 0) {
      return std::optional<WindowRect>();
    }
    int screen_x = 0;
    int screen_y = 0;
    Window child = None;
    if (XTranslateCoordinates(c.display, window, root, 0, 0, &screen_x, &screen_y, &child) == 0) {
      return std::optional<WindowRect>();
    }
    // What XMoveResizeWindow takes: the outer corner, the inner size.
    const int outer = static_cast<int>(border);
    return std::optional<WindowRect>(WindowRect{screen_x - outer, screen_y - outer,
                                                static_cast<std::int32_t>(width),
                                                static_cast<std::int32_t>(height)});
  });
}

void move_window(NativeWindow window, const WindowRect& rect) {
  with_connection([&](const Connection& c) {
    XMoveResizeWindow(c.display, window, position_field(rect.x), position_field(rect.y),
                      size_field(rect.width), size_field(rect.height));
    XFlush(c.display);
  });
}

bool window_visible(NativeWindow window) {
  return with_connection(false, [&](const Connection& c) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(c.display, window, &attributes) == 0) return false;
    return attributes.map_state != IsUnmapped;
  });
}

void show_window(NativeWindow window, bool shown) {
  with_connection([&](const Connection& c) {
    if (shown) {
      XMapRaised(c.display, window);
    } else {
      XUnmapWindow(c.display, window);
    }
    XFlush(c.display);
  });
}

bool window_of_process(NativeWindow window, std::uint32_t pid) {
  return with_connection(false, [&](const Connection& c) {
    const auto window_process = window_pid(c, window);
    return window_process && *window_process == pid;
  });
}

void post_close(NativeWindow window) {
  with_connection([&](const Connection& c) {
    send_client_message(c, window, window, c.atoms.wm_protocols,
                        static_cast<long>(c.atoms.wm_delete_window), NoEventMask);
    XFlush(c.display);
  });
}

void bring_to_foreground(NativeWindow window) {
  with_connection([&](const Connection& c) {
    const auto supported = long_property(c, c.root, c.atoms.net_supported, XA_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), c.atoms.net_active_window) !=
        supported.end()) {
      // A window manager runs: ask it, as a pager would (source 2).
      send_client_message(c, c.root, window, c.atoms.net_active_window, 2,
                          SubstructureRedirectMask | SubstructureNotifyMask);
    } else {
      XRaiseWindow(c.display, window);
      XSetInputFocus(c.display, window, RevertToParent, CurrentTime);
    }
    XFlush(c.display);
  });
}

}  // namespace quorin::platform
