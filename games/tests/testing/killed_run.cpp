/*
 * Forks a child to do the work and reports how it ended. In the step-counted form the child
 * installs count_step() as its file-step hook and sends its total back through a pipe. The timed
 * form only sleeps, kills and reaps.
 */
#include "testing/killed_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "quorin/platform/file_system.h"

namespace quorin::testing {
namespace {

std::atomic<long> steps_done{0};
long kill_at_step = 0;  // 0: never

void count_step() {
  // fetch_add answers the old count, so with kill_at_step 3 the third call sees 2 + 1 and dies; 0
  // never matches.
  if (steps_done.fetch_add(1) + 1 == kill_at_step) raise(SIGKILL);
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

KilledRun run_killed_after_step(const std::function<bool()>& work, long kill_at) {
  int report[2];
  if (pipe(report) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    kill_at_step = kill_at;
    platform::set_file_step_hook(count_step);
    const bool done = work();
    const long made = steps_done.load();
    (void)!write(report[1], &made, sizeof made);
    _exit(done ? 0 : kWorkFailed);
  }
  // With the parent's write end closed, a killed child gives end of file here instead of a read
  // that blocks, and steps stays 0.
  close(report[1]);
  KilledRun run;
  long made = 0;
  if (read(report[0], &made, sizeof made) == sizeof made) run.steps = made;
  close(report[0]);
  run.status = wait_for(child);
  return run;
}

int run_killed_after(const std::function<bool()>& work, std::chrono::microseconds delay) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : kWorkFailed);
  usleep(static_cast<useconds_t>(delay.count()));
  kill(child, SIGKILL);
  return wait_for(child);
}

}  // namespace quorin::testing
