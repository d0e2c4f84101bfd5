// The platform's file-step check set for one scope only, so that a failed assertion cannot leave
// it set for the tests after it. Shared by the platform's tests, the application's and the
// benchmarks.
#pragma once

#include "quorin/platform/file_system.h"

namespace quorin::platform::testing {

class FileStepCheckScope {
 public:
  explicit FileStepCheckScope(FileStepCheck check) { set_file_step_check(check); }
  ~FileStepCheckScope() { set_file_step_check(nullptr); }
  FileStepCheckScope(const FileStepCheckScope&) = delete;
  FileStepCheckScope& operator=(const FileStepCheckScope&) = delete;
};

}  // namespace quorin::platform::testing
