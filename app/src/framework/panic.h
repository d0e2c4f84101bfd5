// Broken invariants. A poisoned lock, missing state or a thread that cannot start is not a
// user message: it ends the thread it happens on, and the program when that is the main thread.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace quorin::framework {

// The exit code of a program stopped by a broken invariant or a fatal start-up failure.
inline constexpr int kFatalExitCode = 101;

// What `panic` throws; only thread wrappers and the blocking pool catch it.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raises a broken invariant on the calling thread.
[[noreturn]] void panic(std::string message);

// The message of a caught failure: a panic's text, another exception's what(), or a fixed
// text for anything else.
std::string failure_message(const std::exception_ptr& failure);

// Writes `text` and a line break to stderr, flushes stdio and ends the process at once with
// `code`: no destructor runs, so nothing races a detached worker.
[[noreturn]] void stop_process(const std::string& text, int code);

// Flushes stdio and ends the process with `code` (no message).
[[noreturn]] void end_process(int code);

// Runs the body of a worker thread: a failure ends only this thread, with its message on stderr.
void run_thread_body(const std::function<void()>& body) noexcept;

// Runs a callback on the main thread: a failure stops the program with kFatalExitCode.
void run_main_thread_callback(const std::function<void()>& body) noexcept;

}  // namespace quorin::framework
