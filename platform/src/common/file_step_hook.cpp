#include "file_step_hook.h"

#include <atomic>

#include "quorin/platform/file_system.h"

namespace quorin::platform {
namespace {

std::atomic<FileStepHook> step_hook{nullptr};

}  // namespace

void set_file_step_hook(FileStepHook hook) {
  step_hook.store(hook, std::memory_order_release);
}

namespace detail {

void file_step_done() {
  if (FileStepHook hook = step_hook.load(std::memory_order_acquire); hook != nullptr) hook();
}

}  // namespace detail
}  // namespace quorin::platform
