// The frames learnt are the layer's only memory of a window. X ids are reused (a new client
// takes the lowest free slot and its ids), so each is kept only while the window lives: the
// layer selects the window's structure events and forgets it at its DestroyNotify, which comes
// before the reply to any later read. And each is kept only while the window manager that
// framed it runs: one that ends (killed, crashed, replaced) gives every window back to the root
// without its frame, so all are forgotten when its check window goes (watched the same way) or
// the root names another one.
#include "window_frames.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <thread>

namespace quorin::platform {
namespace {

// The frame last read for each window, kept for the times it is not held: a window manager
// zeroes or removes _NET_FRAME_EXTENTS when a window is withdrawn, and asking anew waits for it.
std::map<Window, Frame> known_frames;  // guarded by connection_mutex
// The check window of the window manager they are from; None while none is watched.
Window frames_manager = None;  // guarded by connection_mutex

constexpr auto kFrameAnswerLimit = std::chrono::milliseconds(100);

// The running window manager's check window: the root names it, and it names itself (one left
// by a manager that ended does not); None without one. Two reads, no wait.
Window running_manager(const Connection& c) {
  const auto check = long_property(c, c.root, c.atoms.net_supporting_wm_check, XA_WINDOW, 1);
  if (check.empty()) return None;
  const auto itself =
      long_property(c, check.front(), c.atoms.net_supporting_wm_check, XA_WINDOW, 1);
  if (itself.empty() || itself.front() != check.front()) return None;
  return check.front();
}

// Whether the root's _NET_SUPPORTED names `feature`.
bool listed_as_supported(const Connection& c, Atom feature) {
  const auto atoms = long_property(c, c.root, c.atoms.net_supported, XA_ATOM, 4096);
  return std::find(atoms.begin(), atoms.end(), feature) != atoms.end();
}

// Drops what is known of the windows destroyed so far, and every frame once the check window
// of the manager they are from is destroyed. Their DestroyNotify events are read by now when
// the caller has made a round trip since.
void forget_destroyed_windows(const Connection& c) {
  while (XEventsQueued(c.display, QueuedAfterReading) > 0) {
    XEvent event{};
    XNextEvent(c.display, &event);
    if (event.type != DestroyNotify) continue;
    const Window gone = event.xdestroywindow.window;
    if (gone == frames_manager) {
      forget_frames();
    } else {
      known_frames.erase(gone);
    }
  }
}

// Whether a window manager runs whose frames count, after forgetting those of one that no
// longer does; its check window is watched from now on.
bool frames_count(const Connection& c) {
  const Window check = running_manager(c);
  forget_destroyed_windows(c);  // the end of a check window whose id a new one may have taken
  if (check != frames_manager) forget_frames();
  if (check == None) return false;
  if (frames_manager == check) return true;
  XSelectInput(c.display, check, StructureNotifyMask);
  // A window gone before the selection sends no DestroyNotify.
  if (!exists(c, check)) return false;
  frames_manager = check;
  return true;
}

// No window manager frames an override-redirect window (a menu, a popup).
bool override_redirect(const Connection& c, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(c.display, window, &attributes) != 0 &&
         attributes.override_redirect != False;
}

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

// The frame that a window not held by the running window manager will get: asked for (the
// manager answers by setting the property) and waited for a short while; zero when the manager
// does not answer.
Frame frame_to_come(const Connection& c, Window window) {
  if (const auto known = known_frames.find(window); known != known_frames.end()) {
    return known->second;
  }
  if (!listed_as_supported(c, c.atoms.net_request_frame_extents)) return {};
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

}  // namespace

bool manager_supports(const Connection& c, Atom feature) {
  return running_manager(c) != None && listed_as_supported(c, feature);
}

bool held_by_window_manager(const Connection& c, Window window) {
  Window root = None;
  Window parent = None;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(c.display, window, &root, &parent, &raw, &count) == 0) return false;
  if (raw != nullptr) XFree(raw);
  return parent != None && parent != root;
}

Frame frame_of(const Connection& c, Window window, bool held) {
  if (override_redirect(c, window) || !frames_count(c)) return {};
  if (!held) return frame_to_come(c, window);
  const Frame frame = frame_property(c, window).value_or(Frame{});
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

std::pair<int, int> client_offset(int gravity, const Frame& frame) {
  if (gravity == StaticGravity) return {frame.left, frame.top};
  if (gravity < NorthWestGravity || gravity > SouthEastGravity) return {0, 0};
  constexpr Side kSides[] = {Side::near, Side::middle, Side::far};
  const int index = gravity - NorthWestGravity;
  return {side_offset(kSides[index % 3], frame.left, frame.right),
          side_offset(kSides[index / 3], frame.top, frame.bottom)};
}

void forget_frames() {
  known_frames.clear();
  frames_manager = None;
}

}  // namespace quorin::platform
