/*
 * Decides how far a failure reaches: one that escapes a worker's body is reported and the process
 * goes on, while one that escapes a main-thread callback ends it with kFatalExitCode.
 */
#include "framework/panic.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace quorin::framework {

void panic(std::string message) {
  throw Panic(std::move(message));
}

std::string failure_message(const std::exception_ptr& failure) {
  // Rethrowing is how the standard lets code look inside an exception_ptr; `failure` must not be
  // null.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

void end_process(int code) {
  // _Exit runs no exit handlers and may drop buffered output, so everything is flushed first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void stop_process(const std::string& text, int code) {
  std::cerr << text << '\n';
  end_process(code);
}

void run_thread_body(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    const std::string message = failure_message(std::current_exception());
    std::cerr << "a worker thread panicked: " << message << std::endl;
  }
}

void run_main_thread_callback(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    stop_process("the main thread panicked: " + failure_message(std::current_exception()),
                 kFatalExitCode);
  }
}

}  // namespace quorin::framework
