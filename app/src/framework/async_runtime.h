// The asynchronous runtime: tasks and the blocking pool. Every task and every blocking job runs
// on a thread of its own, so nothing ever queues behind a slow job (a Play never waits for a
// pack update). A task awaits a job by blocking its own thread on it.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/panic.h"
#include "framework/threads.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

// Why a blocking job gave back no value: its description is what a command rejects with.
struct JobError {
  std::string description;
};

// The description of a job that ended by a failure with `message`.
std::string job_failure_description(const std::string& message);

// Runs a task on a thread of its own; callable from any thread. A panic ends the task only.
void spawn_task(std::function<void()> task);

// The awaitable result of one blocking job.
template <class T>
class Job {
 public:
  // Blocks until the job ends; its value, or the job's failure. Call it once.
  Result<T, JobError> wait() {
    std::unique_lock lock(shared_->mutex);
    shared_->done.wait(lock, [&] { return shared_->result.has_value(); });
    return std::move(*shared_->result);
  }

 private:
  template <class F>
  friend auto spawn_blocking(F job) -> Job<std::invoke_result_t<F>>;

  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T, JobError>> result;  // guarded by mutex
  };

  Job() : shared_(std::make_shared<Shared>()) {}

  void finish(Result<T, JobError> result) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->result.emplace(std::move(result));
    }
    shared_->done.notify_all();
  }

  std::shared_ptr<Shared> shared_;
};

// Hands `job` to the blocking pool; it runs once, to its end, whether or not anybody waits.
template <class F>
auto spawn_blocking(F job) -> Job<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  Job<T> handle;
  Job<T> finisher = handle;
  spawn_thread([job = std::move(job), finisher]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        finisher.finish(Result<void, JobError>());
      } else {
        finisher.finish(Result<T, JobError>(job()));
      }
    } catch (...) {
      finisher.finish(
          unexpected(JobError{job_failure_description(failure_message(std::current_exception()))}));
    }
  });
  return handle;
}

}  // namespace quorin::framework
