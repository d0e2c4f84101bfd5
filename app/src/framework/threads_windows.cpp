/*
 * Runs a body on a Win32 thread with a given stack size and waits for it. The heap-held body
 * belongs to the caller until CreateThread succeeds, then to run_body, which deletes it.
 */
#include <windows.h>

#include <memory>

#include "framework/threads.h"

namespace quorin::framework {
namespace {

DWORD WINAPI run_body(LPVOID raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

Result<void, platform::OsError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // With the flag, stack_bytes is the reserved size; without it, it would be the amount committed
  // at the start.
  HANDLE thread = CreateThread(nullptr, stack_bytes, &run_body, owned.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return unexpected(platform::last_os_error());
  owned.release();  // the thread owns it now
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace quorin::framework
