/*
 * Counts changes under a mutex and lets a thread sleep until the count differs from one it read
 * earlier or the time is up.
 */
#include "room/change_counter.h"

namespace quorin::room {

std::uint32_t ChangeCounter::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void ChangeCounter::raise() {
  std::lock_guard lock(mutex_);
  ++value_;
  changed_.notify_all();
}

bool ChangeCounter::wait_while(std::uint32_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Testing for a difference also catches the wrap from 4294967295 to 0.
  return changed_.wait_for(lock, limit, [&] { return value_ != seen; });
}

}  // namespace quorin::room
