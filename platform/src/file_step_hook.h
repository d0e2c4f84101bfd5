// Internal: the file-system step notice behind set_file_step_hook() and the named steps' check
// behind set_file_step_check().
#pragma once

#include <optional>

#include "quorin/platform/file_system.h"
#include "quorin/platform/os_error.h"

namespace quorin::platform::detail {

// Calls the hook, when one is set, after a step that changed the file system.
void file_step_done();

// Asks the check, when one is set, before `step`: an error answered is the step's result.
std::optional<OsError> file_step_check(FileStep step);

}  // namespace quorin::platform::detail
