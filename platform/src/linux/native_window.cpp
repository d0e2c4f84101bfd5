// X11 form: one Display of our own, used only under the layer's mutex. Writes are flushed, not
// synchronised, so no call waits for another client; only reads make a round trip. Xlib's error
// handler is process-wide: ours swallows the errors of our Display (a window that vanished is an
// everyday event here) and hands every other Display's errors to the handler it replaced.
//
// A window's rectangle is its outer one, as on Windows: under a reparenting window manager the
// frame around the client window (_NET_FRAME_EXTENTS) belongs to it. A window that the manager
// does not hold yet (not mapped, or withdrawn) has the frame that it will get, asked for with
// _NET_REQUEST_FRAME_EXTENTS, placed after the win_gravity of its WM_NORMAL_HINTS as the
// manager will place it. Without a window manager the frame is zero, known without asking.
//
// The frames learnt are the layer's only memory of a window. X ids are reused (a new client
// takes the lowest free slot and its ids), so each is kept only while the window lives: the
// layer selects the window's structure events and forgets it at its DestroyNotify, which comes
// before the reply to any later read.
#include "quorin/platform/native_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
  Atom net_supporting_wm_check = None;
  Atom net_active_window = None;
  Atom net_frame_extents = None;
  Atom net_request_frame_extents = None;
};

struct Connection {
  Display* display = nullptr;
  Window root = None;
  Atoms atoms;
};

std::mutex connection_mutex;
bool connection_tried = false;  // guarded by connection_mutex
Connection connection;          // guarded by connection_mutex
std::string display_name;       // guarded by connection_mutex; empty: DISPLAY's

// The connection, opened at the first call; null without a display. Call under the mutex.
const Connection* open_connection() {
  if (connection_tried) return connection.display != nullptr ? &connection : nullptr;
  connection_tried = true;
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return nullptr;
  connection.display = display;
  connection.root = XDefaultRootWindow(display);
  connection.atoms.net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  connection.atoms.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  connection.atoms.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection.atoms.net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  connection.atoms.net_supporting_wm_check =
      XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  connection.atoms.net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  connection.atoms.net_frame_extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  connection.atoms.net_request_frame_extents =
      XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  our_display.store(display);
  const XErrorHandler replaced = XSetErrorHandler(on_x_error);
  if (replaced != on_x_error) replaced_handler.store(replaced);  // a connection opened again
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

std::int16_t position_field(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, SHRT_MIN, SHRT_MAX));
}

unsigned int size_field(std::int64_t value) {
  return static_cast<unsigned int>(std::clamp<std::int64_t>(value, 1, USHRT_MAX));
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

// What a window manager adds around a client window, in pixels.
struct Frame {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// The frame last read for each window, kept for the times it is not held: a window manager
// zeroes or removes _NET_FRAME_EXTENTS when a window is withdrawn, and asking anew waits for it.
std::map<Window, Frame> known_frames;  // guarded by connection_mutex

constexpr auto kFrameAnswerLimit = std::chrono::milliseconds(100);

// Whether a window manager runs: the root names its check window, which names itself (one left
// by a manager that ended does not). Two reads, no wait.
bool window_manager_runs(const Connection& c) {
  const auto check = long_property(c, c.root, c.atoms.net_supporting_wm_check, XA_WINDOW, 1);
  if (check.empty()) return false;
  const auto itself =
      long_property(c, check.front(), c.atoms.net_supporting_wm_check, XA_WINDOW, 1);
  return !itself.empty() && itself.front() == check.front();
}

// Whether a running window manager answers `feature`. One that ended (killed, crashed) leaves
// its _NET_SUPPORTED behind, with nobody to answer.
bool manager_supports(const Connection& c, Atom feature) {
  if (!window_manager_runs(c)) return false;
  const auto atoms = long_property(c, c.root, c.atoms.net_supported, XA_ATOM, 4096);
  return std::find(atoms.begin(), atoms.end(), feature) != atoms.end();
}

// Drops what is known of the windows destroyed so far. Their DestroyNotify events are read by
// now when the caller has made a round trip since.
void forget_destroyed_windows(const Connection& c) {
  while (XEventsQueued(c.display, QueuedAfterReading) > 0) {
    XEvent event{};
    XNextEvent(c.display, &event);
    if (event.type == DestroyNotify) known_frames.erase(event.xdestroywindow.window);
  }
}

bool exists(const Connection& c, Window window);

void remember_frame(const Connection& c, Window window, const Frame& frame) {
  const auto [known, added] = known_frames.insert_or_assign(window, frame);
  if (!added) return;
  XSelectInput(c.display, window, StructureNotifyMask);
  // A window gone before the selection sends no DestroyNotify.
  if (!exists(c, window)) known_frames.erase(known);
}

std::optional<Frame> frame_property(const Connection& c, Window window) {
  const auto extents = long_property(c, window, c.atoms.net_frame_extents, XA_CARDINAL, 4);
  if (extents.size() != 4) return std::nullopt;
  const auto side = [](unsigned long value) {
    return static_cast<int>(std::min<unsigned long>(value, USHRT_MAX));
  };
  return Frame{side(extents[0]), side(extents[1]), side(extents[2]), side(extents[3])};
}

// Whether a window manager holds `window`: it lives inside the manager's frame then.
bool held_by_window_manager(const Connection& c, Window window) {
  Window root = None;
  Window parent = None;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(c.display, window, &root, &parent, &raw, &count) == 0) return false;
  if (raw != nullptr) XFree(raw);
  return parent != None && parent != root;
}

// The frame that a window not held by the window manager will get: asked for (the manager
// answers by setting the property) and waited for a short while; zero without a manager that
// answers.
Frame frame_to_come(const Connection& c, Window window) {
  forget_destroyed_windows(c);
  if (const auto known = known_frames.find(window); known != known_frames.end()) {
    return known->second;
  }
  if (!manager_supports(c, c.atoms.net_request_frame_extents)) return {};
  // Cleared first, so that its coming back is the answer.
  XDeleteProperty(c.display, window, c.atoms.net_frame_extents);
  send_client_message(c, c.root, window, c.atoms.net_request_frame_extents, 0,
                      SubstructureRedirectMask | SubstructureNotifyMask);
  XFlush(c.display);
  const auto deadline = std::chrono::steady_clock::now() + kFrameAnswerLimit;
  std::optional<Frame> answer;
  while (!(answer = frame_property(c, window))) {
    if (std::chrono::steady_clock::now() >= deadline) break;  // no answer: no frame, asked once
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Frame frame = answer.value_or(Frame{});
  remember_frame(c, window, frame);
  return frame;
}

Frame frame_of(const Connection& c, Window window, bool held) {
  if (!held) return frame_to_come(c, window);
  const Frame frame = frame_property(c, window).value_or(Frame{});
  forget_destroyed_windows(c);
  remember_frame(c, window, frame);
  return frame;
}

int gravity_of(const Connection& c, Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(c.display, window, &hints, &supplied) == 0) return NorthWestGravity;
  if ((hints.flags & PWinGravity) == 0) return NorthWestGravity;
  return hints.win_gravity;
}

// Where a gravity's reference point lies along one axis of the window.
enum class Side { near, middle, far, inside };

// How far along one axis a window manager puts the client window's outer edge (its border's)
// from the frame's when it frames a window that asked for a position: ICCCM's reference point
// of win_gravity, where the frame takes the place the client window would have had.
int side_offset(Side side, int near_frame, int far_frame) {
  switch (side) {
    case Side::near:
      return 0;
    case Side::middle:
      return (near_frame + far_frame) / 2;
    case Side::far:
      return near_frame + far_frame;
    case Side::inside:
      return near_frame;  // static: the client window's inside stays where it is
  }
  return 0;
}

// Right and down of the frame's corner, for the gravity (NorthWest: 1 ... SouthEast: 9, Static).
std::pair<int, int> client_offset(int gravity, const Frame& frame) {
  if (gravity == StaticGravity) return {frame.left, frame.top};
  if (gravity < NorthWestGravity || gravity > SouthEastGravity) return {0, 0};
  constexpr Side kSides[] = {Side::near, Side::middle, Side::far};
  const int index = gravity - NorthWestGravity;
  return {side_offset(kSides[index % 3], frame.left, frame.right),
          side_offset(kSides[index / 3], frame.top, frame.bottom)};
}

struct Geometry {
  int x = 0;  // of the border's outer corner, in the parent
  int y = 0;
  int width = 0;  // of the inside
  int height = 0;
  int border = 0;
};

std::optional<Geometry> geometry_of(const Connection& c, Window window) {
  Window root = None;
  Geometry geometry;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(c.display, window, &root, &geometry.x, &geometry.y, &width, &height, &border,
                   &depth) == 0) {
    return std::nullopt;
  }
  geometry.width = static_cast<int>(width);
  geometry.height = static_cast<int>(height);
  geometry.border = static_cast<int>(border);
  return geometry;
}

bool exists(const Connection& c, Window window) {
  return geometry_of(c, window).has_value();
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
  if (connection.display != nullptr) XCloseDisplay(connection.display);
  our_display.store(nullptr);
  connection = Connection{};
  connection_tried = false;
  known_frames.clear();
  display_name = name;
}

}  // namespace quorin::platform
