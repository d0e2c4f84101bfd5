/*
 * Runs a body on a pthread with a given stack size and joins it. The body crosses the C entry
 * point as a raw pointer to a heap copy, which the new thread owns once creation has succeeded.
 */
#include <pthread.h>

#include <memory>

#include "framework/threads.h"

namespace quorin::framework {
namespace {

void* run_body(void* raw) {
  // Destroys the function and its captures on the new thread, before the join returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

Result<void, platform::OsError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) {
    return unexpected(platform::os_error(code));
  }
  const int stack_code = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (stack_code != 0) {
    pthread_attr_destroy(&attributes);
    return unexpected(platform::os_error(stack_code));
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int code = pthread_create(&thread, &attributes, &run_body, owned.get());
  // Creation has read the attributes, so they are freed before either outcome returns.
  pthread_attr_destroy(&attributes);
  if (code != 0) return unexpected(platform::os_error(code));
  // The body may already be deleted by now; release() only forgets the pointer.
  owned.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quorin::framework
