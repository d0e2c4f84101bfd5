// Download progress, reported at most once per 200 ms: the first piece always (the last report
// starts one second in the past), then only once 200 ms have passed; a clock that went backwards
// counts as no time passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quorin::updates {

class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProgressThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Counts a piece; true when the count should be reported now.
  bool add(std::uint64_t bytes);
  std::uint64_t received() const { return received_; }

 private:
  Clock clock_;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point last_report_;
};

}  // namespace quorin::updates
