// Work run in a child process that SIGKILL ends part-way, to see what a crash leaves behind:
// right after the child's Nth file-system step (counted through platform::set_file_step_hook),
// or after a delay. SIGKILL leaves the page cache intact, so this shows the order of the steps,
// not the flushes a power loss would need. Linux only.
#pragma once

#include <chrono>
#include <functional>

namespace quorin::testing {

// The exit code of a child whose work answered false (it was not killed).
inline constexpr int kWorkFailed = 3;

struct KilledRun {
  int status = 0;  // the child's wait status
  long steps = 0;  // the file-system steps it made, when it was not killed
};

// Runs `work` in a forked child killed right after step `kill_at` (0: never); the child exits
// 0 when `work` answers true, else kWorkFailed.
KilledRun run_killed_after_step(const std::function<bool()>& work, long kill_at);

// Runs `work` in a forked child and kills it after `delay`; answers its wait status.
int run_killed_after(const std::function<bool()>& work, std::chrono::microseconds delay);

}  // namespace quorin::testing
