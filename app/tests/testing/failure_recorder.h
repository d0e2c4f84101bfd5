// The failures that a test's child process records from any of its threads, and the exit code
// that hands them to the parent: a child whose scenario runs on a thread of the application
// judges it here, not with GoogleTest's assertions. Each failure goes to stderr, which the
// parent shows.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace quorin::testing {

class FailureRecorder {
 public:
  // `source` starts each failure's line on stderr ("session: ...").
  explicit FailureRecorder(std::string source) : source_(std::move(source)) {}

  // Records a failure and prints it at once, so that a child stopped by its time limit has
  // shown it too.
  void fail(const std::string& what);
  void check(bool ok, const std::string& what);
  void expect_eq(const nlohmann::json& actual, const nlohmann::json& expected,
                 const std::string& what);

  bool failed() const;
  // The child's exit code: 0 when nothing failed, else 1.
  int verdict() const;

 private:
  const std::string source_;
  mutable std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
};

}  // namespace quorin::testing
