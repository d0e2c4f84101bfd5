// X11 form, on the layer's own connection (x_connection.h): the operations. A window's rectangle
// is its outer one, a window manager's frame included (window_frames.h).
#include "quorin/platform/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "window_frames.h"
#include "x_connection.h"

namespace quorin::platform {
namespace {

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

std::int16_t position_field(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, SHRT_MIN, SHRT_MAX));
}

unsigned int size_field(std::int64_t value) {
  return static_cast<unsigned int>(std::clamp<std::int64_t>(value, 1, USHRT_MAX));
}

bool mapped(const Connection& c, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.display, window, &attributes) == 0) return false;
  return attributes.map_state != IsUnmapped;
}

std::optional<WindowRect> outer_rect(const Connection& c, Window window) {
  const auto geometry = geometry_of(c, window);
  if (!geometry) return std::nullopt;
  const bool held = held_by_window_manager(c, window);
  const Frame frame = frame_of(c, window, held);
  const int outer_width = geometry->width + 2 * geometry->border + frame.left + frame.right;
  const int outer_height = geometry->height + 2 * geometry->border + frame.top + frame.bottom;
  if (!held) {
    // On the root: where the frame will lie around it.
    const auto [dx, dy] = client_offset(gravity_of(c, window), frame);
    return WindowRect{geometry->x - dx, geometry->y - dy, outer_width, outer_height};
  }
  int inside_x = 0;
  int inside_y = 0;
  Window child = None;
  if (XTranslateCoordinates(c.display, window, c.root, 0, 0, &inside_x, &inside_y, &child) == 0) {
    return std::nullopt;
  }
  return WindowRect{inside_x - geometry->border - frame.left,
                    inside_y - geometry->border - frame.top, outer_width, outer_height};
}

// Where the client window goes for its outer rectangle to be `rect`: its place as if it had no
// frame, since a window manager moves the frame after the gravity, whether it holds the window
// already or takes it at the next map.
struct ClientPlace {
  std::int16_t x = 0;
  std::int16_t y = 0;
  unsigned int width = 1;
  unsigned int height = 1;
};

ClientPlace client_place(const Connection& c, Window window, const WindowRect& rect) {
  const int border = geometry_of(c, window).value_or(Geometry{}).border;
  const Frame frame = frame_of(c, window, held_by_window_manager(c, window));
  const auto [dx, dy] = client_offset(gravity_of(c, window), frame);
  const std::int64_t width = std::int64_t{rect.width} - frame.left - frame.right - 2 * border;
  const std::int64_t height = std::int64_t{rect.height} - frame.top - frame.bottom - 2 * border;
  return {position_field(std::int64_t{rect.x} + dx), position_field(std::int64_t{rect.y} + dy),
          size_field(width), size_field(height)};
}

void move_outer(const Connection& c, Window window, const WindowRect& rect) {
  const ClientPlace place = client_place(c, window, rect);
  XMoveResizeWindow(c.display, window, place.x, place.y, place.width, place.height);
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
  return with_connection(std::optional<WindowRect>(),
                         [&](const Connection& c) { return outer_rect(c, window); });
}

void move_window(NativeWindow window, const WindowRect& rect) {
  with_connection([&](const Connection& c) {
    move_outer(c, window, rect);
    XFlush(c.display);
  });
}

bool window_visible(NativeWindow window) {
  return with_connection(false, [&](const Connection& c) { return mapped(c, window); });
}

ShowOutcome show_window(NativeWindow window, const WindowRect& place) {
  return with_connection(ShowOutcome::shown, [&](const Connection& c) {
    // A window manager places a newly mapped window by its own policy unless its hints carry a
    // position that its program gave: the player's own hints, with where it was placed.
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(c.display, window, &hints, &supplied) == 0) hints = XSizeHints{};
    const ClientPlace client = client_place(c, window, place);
    hints.flags |= PPosition | PSize;
    hints.x = client.x;
    hints.y = client.y;
    hints.width = static_cast<int>(client.width);
    hints.height = static_cast<int>(client.height);
    XSetWMNormalHints(c.display, window, &hints);
    XMapRaised(c.display, window);
    // Without a window manager the map is made by now; a manager maps the window when it gets
    // to it, and is not waited for.
    if (!mapped(c, window)) return ShowOutcome::map_pending;
    // One that moved it all the same did so before the map: back where it was placed.
    if (outer_rect(c, window) != place) move_outer(c, window, place);
    XFlush(c.display);
    return ShowOutcome::shown;
  });
}

void hide_window(NativeWindow window) {
  with_connection([&](const Connection& c) {
    XUnmapWindow(c.display, window);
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
    if (manager_supports(c, c.atoms.net_active_window)) {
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

void use_display_for_testing(const std::string& name) {
  std::lock_guard lock(connection_mutex);
  use_display(name);
  forget_frames();
}

}  // namespace quorin::platform
