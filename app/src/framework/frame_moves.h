// The moves of a top-level native window that its window manager makes by moving the frame it
// put around the window, told as they happen. Main thread only.
//
// A reparenting X11 window manager moves its frame at every step of a drag, but tells the window
// itself (a synthetic ConfigureNotify) only when the drag ends, and Qt learns the window's place
// from that alone. Windows tells the window every step itself: its form follows nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/geometry.h"

namespace quorin::framework {

class FrameMoves {
 public:
  // Gets the native window's origin on the screen, as the display server has it right then,
  // at each move of the frame and each change of the window's parent.
  using Handler = std::function<void(PhysicalPosition origin)>;

  // Follows the frame around native window `window` (Qt's winId()), and each frame that holds
  // it later, until this object goes. The application object exists.
  FrameMoves(std::uintptr_t window, Handler moved);
  ~FrameMoves();
  FrameMoves(const FrameMoves&) = delete;
  FrameMoves& operator=(const FrameMoves&) = delete;

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace quorin::framework
