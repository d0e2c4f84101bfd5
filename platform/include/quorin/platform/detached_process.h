// A process started to outlive this one: the hand-over to an installer.
//
// Unlike start_process (process.h), the child is not put into the kill-on-close job, so it keeps
// running after this process ends. On Linux it gets a session of its own, default signal
// dispositions, an empty signal mask, standard streams on /dev/null and no other descriptor; on
// Windows it is created outside the job (breaking away from any job this process sits in, where
// that is allowed), with no console and no inherited handle. Its environment is this process's.
// On Linux the child may also be given one lock to hold for as long as it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

struct DetachedCommand {
  std::filesystem::path program;         // used as it stands: no search of a PATH
  std::vector<std::string> arguments;    // after the program, each passed whole (UTF-8)
  std::filesystem::path working_folder;  // the child's current folder
  // Linux: the child gets this lock's handle as its descriptor 3, its only one besides the
  // standard streams, so that the lock stays taken until the child, and any process it hands
  // the descriptor on to, has ended: the lock that marks the folder the child runs from as in
  // use. Windows passes no handle on; there a running program's file cannot be removed, which
  // keeps its folder. None: no lock.
  const LockFile* held_lock = nullptr;
};

// Starts the child and answers its process id once it runs the program; the error of the step
// that failed otherwise (a missing program, no access, a file that is no program, a missing
// working folder). Nobody waits for the child: it is never reaped by this process.
Result<std::int64_t, OsError> start_detached_process(const DetachedCommand& command);

}  // namespace quorin::platform
