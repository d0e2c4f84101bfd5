// One answer on its way from the main thread to a worker that waits for it a bounded time. The
// main thread holds a Reply (copyable, so that it fits in a completion that comes later); the
// worker waits on the slot behind it. A reply dropped uncalled is an answer too: no value comes,
// and the worker stops waiting at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorin::framework {

template <class T>
class ReplySlot {
 public:
  // Keeps the value, unless the waiter has stopped waiting or a value came already.
  void give(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || value_) return;
      value_ = std::move(value);
    }
    changed_.notify_all();
  }

  // No value will come.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The value once it came; none when `deadline` passed or the slot closed without one. A value
  // that comes later is dropped.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return value_.has_value() || closed_; });
    closed_ = true;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;  // mutex_
  bool closed_ = false;     // mutex_: closed, or the waiter stopped waiting
};

// The main thread's end of a ReplySlot. The first call answers; when the last copy goes, called
// or not, the slot closes.
template <class T>
class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySlot<T>> slot)
      : guard_(std::make_shared<Guard>(std::move(slot))) {}

  void operator()(T value) const { guard_->slot->give(std::move(value)); }

 private:
  struct Guard {
    explicit Guard(std::shared_ptr<ReplySlot<T>> reply_slot) : slot(std::move(reply_slot)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { slot->close(); }
    std::shared_ptr<ReplySlot<T>> slot;
  };
  std::shared_ptr<Guard> guard_;
};

}  // namespace quorin::framework
