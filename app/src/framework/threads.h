// Starting the application's own threads.
#pragma once

#include <cstddef>
#include <functional>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

// Starts a detached thread with the platform's default stack; its body is wrapped, so a panic
// ends only that thread. A thread that cannot start panics on the caller's thread.
void spawn_thread(std::function<void()> body);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails only
// when the thread cannot be started. `body` must not throw.
Result<void, platform::OsError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> body);

}  // namespace quorin::framework
