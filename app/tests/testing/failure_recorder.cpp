/*
 * Funnels every check into fail(), which sets one sticky flag and prints under the same lock, so
 * lines from several threads stay whole; verdict() turns the flag into an exit code, best read
 * once those threads are done.
 */
#include "testing/failure_recorder.h"

#include <iostream>

namespace quorin::testing {

void FailureRecorder::fail(const std::string& what) {
  std::lock_guard lock(mutex_);
  failed_ = true;
  std::cerr << source_ << ": " << what << std::endl;
}

void FailureRecorder::check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

void FailureRecorder::expect_eq(const nlohmann::json& actual, const nlohmann::json& expected,
                                const std::string& what) {
  if (actual != expected) fail(what + ": " + actual.dump() + " != " + expected.dump());
}

bool FailureRecorder::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

int FailureRecorder::verdict() const {
  return failed() ? 1 : 0;
}

}  // namespace quorin::testing
