#include <windows.h>

#include "framework/frame_moves.h"

namespace quorin::framework {

// Windows sends the window itself its moves during a drag: nothing to follow.
class FrameMoves::Filter {
 public:
  explicit Filter(std::uintptr_t window) : window_(reinterpret_cast<HWND>(window)) {}
  bool iconified() const { return IsIconic(window_) != 0; }

 private:
  HWND window_;
};

FrameMoves::FrameMoves(std::uintptr_t window, Handler)
    : filter_(std::make_unique<Filter>(window)) {}

FrameMoves::~FrameMoves() = default;

bool FrameMoves::iconified() const {
  return filter_->iconified();
}

}  // namespace quorin::framework
