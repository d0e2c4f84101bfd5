/*
 * Holds one process-wide hook and one check in atomics, so they can be set while other threads do
 * file work; with none set, steps go ahead unchanged.
 */
#include "file_step_hook.h"

#include <atomic>

#include "quorin/platform/file_system.h"

namespace quorin::platform {
namespace {

std::atomic<FileStepHook> step_hook{nullptr};
std::atomic<FileStepCheck> step_check{nullptr};

}  // namespace

void set_file_step_hook(FileStepHook hook) {
  step_hook.store(hook, std::memory_order_release);
}

void set_file_step_check(FileStepCheck check) {
  step_check.store(check, std::memory_order_release);
}

namespace detail {

void file_step_done() {
  // Loaded once into a local, so a reset to null cannot fall between the test and the call.
  if (FileStepHook hook = step_hook.load(std::memory_order_acquire); hook != nullptr) hook();
}

std::optional<OsError> file_step_check(FileStep step) {
  FileStepCheck check = step_check.load(std::memory_order_acquire);
  return check != nullptr ? check(step) : std::nullopt;
}

}  // namespace detail
}  // namespace quorin::platform
