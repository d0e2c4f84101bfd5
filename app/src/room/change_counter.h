// The room's change counter: raised, waking every waiter, when the room moves to checking and
// whenever it returns to idle; closing a room waits on it. The value is raised and the waiters
// woken under one mutex, so a waiter that read the old value cannot miss the raise. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorin::room {

class ChangeCounter {
 public:
  std::uint32_t value() const;
  // Adds one (wrapping at 2^32) and wakes every waiter.
  void raise();
  // Waits while the counter still holds `seen`, at most `limit`; answers whether it changed.
  bool wait_while(std::uint32_t seen, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint32_t value_ = 0;  // guarded by mutex_
};

}  // namespace quorin::room
