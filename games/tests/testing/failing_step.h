// One named file step of the platform's step check made to fail while a scope lives, for the tests
// that show what a failing disk leaves behind: the nth step of one kind answers an error without
// running; every other step runs. The check is a plain function, so one is set at a time.
#pragma once

#include <cstddef>

#include "file_step_check_scope.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/os_error.h"

namespace quorin::testing {

struct StepFault {
  platform::FileStep step;
  std::size_t nth = 1;  // counted from 1 among the steps of this kind since the scope began
};

class FailingStep {
 public:
  FailingStep(StepFault fault, platform::OsError error);
  FailingStep(const FailingStep&) = delete;
  FailingStep& operator=(const FailingStep&) = delete;

  // Whether the step was reached, and so failed.
  bool failed() const;

 private:
  platform::testing::FileStepCheckScope scope_;
};

}  // namespace quorin::testing
