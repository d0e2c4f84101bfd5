// Child processes started inside the process-wide kill-on-close job.
//
// Every process started here ends when this process ends, whatever the reason: on Windows it
// is put into one job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, on Linux it is forked by
// one spawner thread that lives as long as the process and gets PR_SET_PDEATHSIG=SIGKILL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/environment.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// One command to start. Texts are UTF-8.
struct ProcessCommand {
  std::filesystem::path program;                        // used as it stands: no search of a PATH
  std::vector<std::string> arguments;                   // after the program, each passed whole
  std::vector<EnvironmentVariable> environment;         // the child's whole environment
  std::optional<std::filesystem::path> working_folder;  // none: this process's own
};

// A started child. Standard input, output and error are the null device.
//
// Thread-safe: the room's watcher and a closer may use one handle at once. The exit code is
// read from the system once and kept. Dropping the handle never stops the child; on Linux a
// child that is still running when its handle is dropped is reaped once it ends.
class Process {
 public:
  struct State;

  explicit Process(std::unique_ptr<State> state);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // The system's process id.
  std::int64_t id() const;

  // Asks without waiting: the exit code once the child has ended, none while it runs.
  Result<std::optional<std::uint32_t>, OsError> exit_code_now() const;

  // Waits without limit for the child to end and gives its exit code.
  Result<std::uint32_t, OsError> wait() const;

  // Ends the child (SIGKILL, TerminateProcess). Ending a child that has already ended succeeds.
  Result<void, OsError> terminate() const;

 private:
  std::unique_ptr<State> state_;
};

// Starts `command` inside the job. The child's exit code is its own (0 to 255 on Linux), or
// 128+N when signal N ended it. Fails with the error of the step that failed (a missing
// program, no access, a bad image, a missing working folder, or the job that could not be
// made); no child remains after a failure.
Result<Process, OsError> start_process(const ProcessCommand& command);

// Test seam: makes the job's creation fail with `error`, as if the system had refused it. Only
// has an effect when called before the first start in the process; that start and every later
// one then fail with `error` and leave no child.
void fail_job_creation_for_testing(OsError error);

}  // namespace quorin::platform
