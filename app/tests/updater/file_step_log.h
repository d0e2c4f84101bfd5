// The installer file's steps as a test sees them through the platform's step check: the steps in
// the order they begin and the waits a test's pacing makes for its events. The check itself is
// set for one scope by the platform's FileStepCheckScope (file_step_check_scope.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "file_step_check_scope.h"
#include "quorin/platform/file_system.h"

namespace quorin::testing {

// What a test's check shares with the test. The check is a plain function, so each test keeps its
// own log in a variable of its file and clears it before the scope begins.
struct FileStepLog {
  // Longer than any event takes to come; reached only when the code under test never brings it,
  // which the test then reports as its failure instead of hanging.
  static constexpr std::chrono::seconds kEventBound{5};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::FileStep> steps;  // mutex: in the order they began

  void clear() {
    std::lock_guard lock(mutex);
    steps.clear();
  }
  // Records a step that begins; how many of its kind have begun, this one included. The caller
  // holds the lock.
  std::size_t begin(platform::FileStep step) {
    steps.push_back(step);
    changed.notify_all();
    return count(step);
  }
  // The caller holds the lock.
  std::size_t count(platform::FileStep step) const {
    return static_cast<std::size_t>(std::count(steps.begin(), steps.end(), step));
  }
  // Waits with the lock held until `ready()`, for at most kEventBound; whether it came.
  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    return changed.wait_for(lock, kEventBound, ready);
  }
};

}  // namespace quorin::testing
