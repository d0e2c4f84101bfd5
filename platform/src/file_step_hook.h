// Internal: the file-system step notice behind set_file_step_hook().
#pragma once

namespace quorin::platform::detail {

// Calls the hook, when one is set, after a step that changed the file system.
void file_step_done();

}  // namespace quorin::platform::detail
