// What the window manager does to a top-level native window that Qt hears of late: the moves it
// makes by moving the frame it put around the window, told as they happen, and its iconifying of
// the window, read as it stands. Main thread only.
//
// A reparenting X11 window manager moves its frame at every step of a drag, but tells the window
// itself (a synthetic ConfigureNotify) only when the drag ends, and Qt learns the window's place
// from that alone. Windows tells the window every step itself: its form follows nothing.
//
// An X11 window manager that animates an iconify (or its undoing) shrinks the frame, which no
// longer holds the whole window, and moves it across the screen: those are not moves of the
// window. It marks the window hidden before the animation, but Qt takes the window for
// minimized only once it has handled the WM_STATE that comes after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/geometry.h"

namespace quorin::framework {

class FrameMoves {
 public:
  // Gets the native window's origin on the screen, as the display server has it right then,
  // at each move of a frame that holds the whole window and each change of the window's parent.
  using Handler = std::function<void(PhysicalPosition origin)>;

  // Follows the frame around native window `window` (Qt's winId()), and each frame that holds
  // it later, until this object goes. The application object exists.
  FrameMoves(std::uintptr_t window, Handler moved);
  ~FrameMoves();
  FrameMoves(const FrameMoves&) = delete;
  FrameMoves& operator=(const FrameMoves&) = delete;

  // The window manager has iconified the window or has begun to, as the display server has it
  // now (WM_STATE Iconic or _NET_WM_STATE_HIDDEN; on Windows, iconic). False when it cannot tell.
  bool iconified() const;

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace quorin::framework
