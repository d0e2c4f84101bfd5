// What a window manager adds around the windows it holds, as the layer knows it. A window's
// rectangle is its outer one, as on Windows: under a reparenting window manager the frame around
// the client window (_NET_FRAME_EXTENTS) belongs to it. A window that the manager does not hold
// yet (not mapped, or withdrawn) has the frame that it will get, asked for with
// _NET_REQUEST_FRAME_EXTENTS, placed after the win_gravity of its WM_NORMAL_HINTS as the
// manager will place it. Without a window manager the frame is zero, known without asking.
//
// All under the connection's mutex.
#pragma once

#include <utility>

#include "x_connection.h"

namespace quorin::platform {

// What a window manager adds around a client window, in pixels.
struct Frame {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Whether a running window manager answers `feature`. One that ended (killed, crashed) leaves
// its _NET_SUPPORTED behind, with nobody to answer.
bool manager_supports(const Connection& c, Atom feature);

// Whether a window manager holds `window`: it lives inside the manager's frame then.
bool held_by_window_manager(const Connection& c, Window window);

// The frame of `window`, `held` by the manager or not: on first asking of one not held, the
// frame it will get, waited for up to 100 ms. Zero while no window manager runs, and for an
// override-redirect window, which no manager frames.
Frame frame_of(const Connection& c, Window window, bool held);

// The win_gravity of the window's WM_NORMAL_HINTS; NorthWest without one.
int gravity_of(const Connection& c, Window window);

// How far right and down of the frame's corner a window manager puts the client window's outer
// edge, for the gravity (NorthWest: 1 ... SouthEast: 9, Static).
std::pair<int, int> client_offset(int gravity, const Frame& frame);

// Forgets every frame learnt.
void forget_frames();

}  // namespace quorin::platform
