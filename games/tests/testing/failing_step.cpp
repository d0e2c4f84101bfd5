/*
 * Keeps one armed fault and its step counts in a single state behind a mutex, because the check is
 * a plain function and can carry no state of its own.
 */
#include "testing/failing_step.h"

#include <map>
#include <mutex>
#include <optional>

namespace quorin::testing {
namespace {

struct Armed {
  std::mutex mutex;
  StepFault fault{platform::FileStep::write};      // mutex
  platform::OsError error;                         // mutex
  std::map<platform::FileStep, std::size_t> seen;  // mutex: the steps begun, by kind
};

Armed& armed() {
  static Armed state;
  return state;
}

std::optional<platform::OsError> fail_the_armed_step(platform::FileStep step) {
  Armed& state = armed();
  std::lock_guard lock(state.mutex);
  // Counted before the comparison: with nth 2, the first step of the kind passes, the second fails
  // and the third passes again.
  const std::size_t nth = ++state.seen[step];
  if (step != state.fault.step || nth != state.fault.nth) return std::nullopt;
  return state.error;
}

// Arms the check before the scope sets it.
platform::FileStepCheck arm(StepFault fault, platform::OsError error) {
  Armed& state = armed();
  std::lock_guard lock(state.mutex);
  state.fault = fault;
  state.error = std::move(error);
  // Counts left by an earlier scope would make the wrong step fail.
  state.seen.clear();
  return fail_the_armed_step;
}

}  // namespace

FailingStep::FailingStep(StepFault fault, platform::OsError error)
    : scope_(arm(fault, std::move(error))) {}

bool FailingStep::failed() const {
  Armed& state = armed();
  std::lock_guard lock(state.mutex);
  const auto found = state.seen.find(state.fault.step);
  // Later steps of the kind keep raising the count, hence not an equality.
  return found != state.seen.end() && found->second >= state.fault.nth;
}

}  // namespace quorin::testing
