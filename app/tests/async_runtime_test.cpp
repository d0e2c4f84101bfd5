/*
 * Checks how background jobs, tasks and threads run side by side and how they fail. A failure
 * inside spawn_blocking comes back through wait() as an error with a description. A panic on a
 * spawned thread ends that thread alone, while one on the main thread ends the program with 101.
 */
#include "framework/async_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace quorin::framework {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, ABlockedJobDoesNotDelayAnotherTask) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = spawn_blocking([released] {
    released.wait();  // stands for a long sleep: it ends only when the test lets it
    return 1;
  });

  std::promise<int> other;
  spawn_task([&other] {
    auto quick = spawn_blocking([] { return 2; });
    auto value = quick.wait();
    other.set_value(value.has_value() ? *value : -1);
  });
  auto answer = other.get_future();
  // ASSERT, since get() would block without end if no answer came.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the task queued behind the job";
  EXPECT_EQ(answer.get(), 2);

  // Released only after the other answer has arrived; any earlier, the job could have finished and
  // the test would prove nothing.
  release.set_value();
  auto value = slow.wait();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 1);
}

TEST(AsyncRuntime, AFailingJobGivesItsDescription) {
  struct Case {
    const char* name;
    std::function<int()> job;
    const char* description;
  };
  // A thrown value that is no std::exception carries no text, so 7 gives "unknown failure".
  const Case cases[] = {
      {"panic", []() -> int { panic("the pack could not be checked"); },
       "A background job failed (the pack could not be checked)."},
      {"exception", []() -> int { throw std::runtime_error("disk full"); },
       "A background job failed (disk full)."},
      {"anything", []() -> int { throw 7; }, "A background job failed (unknown failure)."},
  };
  for (const Case& c : cases) {
    auto result = spawn_blocking(c.job).wait();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().description, c.description) << c.name;
  }
}

TEST(AsyncRuntime, VoidJobsFinish) {
  bool ran = false;
  auto done = spawn_blocking([&ran] { ran = true; }).wait();
  EXPECT_TRUE(done.has_value());
  EXPECT_TRUE(ran);
}

TEST(Threads, APanicEndsOnlyItsOwnThread) {
  // The destructor gives the signal, so the promise is set only if the panic unwinds the thread's
  // stack.
  struct Unwound {
    std::promise<void>* signal;
    ~Unwound() { signal->set_value(); }
  };
  std::promise<void> unwound;
  spawn_thread([&unwound] {
    Unwound guard{&unwound};
    panic("a poisoned lock");
  });
  EXPECT_EQ(unwound.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Threads, APanicOnTheMainThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_main_thread_callback([] { panic("state not managed"); }),
              ::testing::ExitedWithCode(101), "the main thread panicked: state not managed");
}

}  // namespace
}  // namespace quorin::framework
