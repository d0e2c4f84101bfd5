/*
 * Pieces that come too soon for a report still enter the running total, so the next report that is
 * let through covers them as well.
 */
#include "updates/updater/progress_throttle.h"

namespace quorin::updates {

constexpr std::chrono::milliseconds kReportPeriod{200};

ProgressThrottle::ProgressThrottle(Clock clock)
    : clock_(std::move(clock)), last_report_(clock_() - std::chrono::seconds(1)) {}

bool ProgressThrottle::add(std::uint64_t bytes) {
  received_ += bytes;
  const auto now = clock_();
  if (now < last_report_ || now - last_report_ < kReportPeriod) return false;
  last_report_ = clock_();
  return true;
}

}  // namespace quorin::updates
