#include "framework/frame_moves.h"

namespace quorin::framework {

// Windows sends the window itself its moves during a drag: nothing to follow.
class FrameMoves::Filter {};

FrameMoves::FrameMoves(std::uintptr_t, Handler) {}

FrameMoves::~FrameMoves() = default;

}  // namespace quorin::framework
