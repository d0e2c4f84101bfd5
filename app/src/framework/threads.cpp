/*
 * Moves the body into the new thread's closure, since a detached thread may outlive the caller,
 * and turns a failed start into a panic.
 */
#include "framework/threads.h"

#include <system_error>
#include <thread>

#include "framework/panic.h"

namespace quorin::framework {

void spawn_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] { run_thread_body(body); }).detach();
  } catch (const std::system_error& error) {
    panic(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace quorin::framework
