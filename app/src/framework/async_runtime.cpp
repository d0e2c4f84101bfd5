/*
 * Words the error for a failed background job and starts each task through spawn_thread.
 */
#include "framework/async_runtime.h"

namespace quorin::framework {

std::string job_failure_description(const std::string& message) {
  return "A background job failed (" + message + ").";
}

void spawn_task(std::function<void()> task) {
  spawn_thread(std::move(task));
}

}  // namespace quorin::framework
