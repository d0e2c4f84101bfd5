// Checks that need a running application, in a headless one of a child process (the run ends the
// process): the child's exit code is the verdict, for EXPECT_EXIT.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "framework/app_handle.h"

namespace quorin::testing {

// How long the checks of one child may take. A thread of its own ends the child, so that a main
// thread stuck in a wait cannot hold it off.
inline constexpr std::chrono::seconds kChecksLimit{20};

// The checks: run on a worker once the application runs, they answer the names of those that
// failed.
using HeadlessChecks = std::function<std::vector<std::string>(const framework::AppHandle& app)>;

// Runs `setup` on the main thread, then `checks` on a worker of a headless application; the
// process ends with 0 when every check held, 1 after naming the ones that failed on stderr, or 3
// once kChecksLimit has passed.
[[noreturn]] void run_checks(HeadlessChecks checks,
                             std::function<void(const framework::AppHandle& app)> setup = {});

}  // namespace quorin::testing
