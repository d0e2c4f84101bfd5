// The installer downloads under way in this process, so that its exit can end them and have
// their folders removed before the process goes: each running download reads `ending` with its
// cancel request and, once it ends, has removed its folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quorin::updates {

// Any thread.
class RunningDownloads {
 public:
  // Marks one download as running while it lives.
  class Running {
   public:
    explicit Running(RunningDownloads& owner) : owner_(&owner) {}
    Running(Running&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Running& operator=(Running&&) = delete;
    ~Running();

   private:
    RunningDownloads* owner_;
  };

  // A download about to begin; none once the end has been asked for, and it does not begin.
  std::optional<Running> begin();
  // Whether a running download is to end now, as if cancelled.
  bool ending() const;
  // Asks every running download to end and keeps new ones from beginning; waits for nothing.
  void ask_all_to_end();
  // Waits until none runs, at most until `deadline`; whether none does.
  bool wait_until_ended(std::chrono::steady_clock::time_point deadline);
  // Both: asks, then waits for at most `limit`.
  bool end_all(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;      // mutex_
  bool ending_ = false;  // mutex_
};

}  // namespace quorin::updates
