// The one bounded wait for the main thread, in a headless application (no web view exists):
// an answer, now or later, from an answer that did not come in time and from a reply dropped
// uncalled, on a worker and on the main thread itself. Each case runs in a child process, since
// the run ends the process; an answer due at once is asked for with a limit longer than the
// child's own, so that a wait for it ends the child as a failure instead of passing slowly.
#include "framework/webview_proxy.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/headless_checks.h"

namespace quorin::framework {
namespace {

using quorin::testing::run_checks;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The limit of a question that must have its answer at once: a wait for it ends the child first,
// and fails the case, whatever the machine's speed.
constexpr auto kPastTheChildsLimit = 3 * quorin::testing::kChecksLimit;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class MainThreadAsk : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MainThreadAsk, AnAnswerNowOrLaterIsTheAnswerAndOnlyTheFirstCounts) {
  EXPECT_EXIT(run_checks([](const AppHandle& app) {
                std::vector<std::string> failed;
                const WebViewProxy proxy(app, "none");
                const auto now = proxy.ask<int>(2s, [](WebView*, Reply<int> reply) {
                  reply(7);
                  reply(8);
                });
                if (now != 7) failed.push_back("now");
                const auto later = proxy.ask<int>(2s, [](WebView*, Reply<int> reply) {
                  QTimer::singleShot(100, [reply] { reply(9); });
                });
                if (later != 9) failed.push_back("later");
                return failed;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(MainThreadAsk, NoAnswerInTimeIsNoneAfterTheLimitAndADroppedReplyAtOnce) {
  EXPECT_EXIT(run_checks([](const AppHandle& app) {
                std::vector<std::string> failed;
                const WebViewProxy proxy(app, "none");
                auto kept = std::make_shared<std::optional<Reply<int>>>();
                auto start = Clock::now();
                const auto silent = proxy.ask<int>(
                    300ms, [kept](WebView*, Reply<int> reply) { kept->emplace(reply); });
                if (silent || since(start) < 300ms) failed.push_back("silent");
                // The answer that comes after the wait gave up goes nowhere.
                app.run_on_main_thread([kept] { (**kept)(1); });

                start = Clock::now();
                const auto dropped =
                    proxy.ask<int>(kPastTheChildsLimit, [](WebView*, Reply<int>) {});
                if (dropped || since(start) > 1s) failed.push_back("dropped");

                app.post_to_main_thread([] { std::this_thread::sleep_for(600ms); });
                start = Clock::now();
                const auto busy =
                    proxy.ask<int>(200ms, [](WebView*, Reply<int> reply) { reply(2); });
                if (busy || since(start) < 200ms) failed.push_back("busy");
                return failed;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(MainThreadAsk, OnTheMainThreadTheQuestionRunsAtOnce) {
  EXPECT_EXIT(
      run_checks([](const AppHandle& app) {
        std::vector<std::string> failed;
        auto answers = std::make_shared<std::vector<std::optional<int>>>();
        auto done = std::make_shared<std::promise<void>>();
        app.run_on_main_thread([app, answers, done] {
          const WebViewProxy proxy(app, "none");
          answers->push_back(
              proxy.ask<int>(kPastTheChildsLimit, [](WebView*, Reply<int> reply) { reply(3); }));
          const auto start = Clock::now();
          answers->push_back(proxy.ask<int>(kPastTheChildsLimit, [](WebView*, Reply<int> reply) {
            QTimer::singleShot(0, [reply] { reply(4); });
          }));
          if (since(start) > 1s) answers->push_back(-1);
          done->set_value();
        });
        done->get_future().wait();
        if (*answers != std::vector<std::optional<int>>{3, std::nullopt}) {
          failed.push_back("main thread");
        }
        return failed;
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MainThreadAsk, AViewThatIsGoneIsClosedAndItsScriptHasNoAnswerAtOnce) {
  EXPECT_EXIT(run_checks([](const AppHandle& app) {
                std::vector<std::string> failed;
                const WebViewProxy proxy(app, "none");
                if (proxy.exists() != ViewPresence::closed) failed.push_back("exists");
                const auto read = proxy.committed_url();
                if (read || read.error() != kViewClosedMessage) failed.push_back("read");
                const auto start = Clock::now();
                if (proxy.eval_within(ScriptWorld::application, "1", kPastTheChildsLimit) ||
                    since(start) > 1s) {
                  failed.push_back("eval");
                }
                return failed;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(MainThreadAsk, ABusyMainThreadIsSilentNotClosed) {
  EXPECT_EXIT(run_checks([](const AppHandle& app) {
                std::vector<std::string> failed;
                const WebViewProxy proxy(app, "none", 200ms);
                app.post_to_main_thread([] { std::this_thread::sleep_for(1s); });
                if (proxy.exists() != ViewPresence::silent) failed.push_back("exists");
                const auto read = proxy.committed_url();
                if (read || read.error() != kViewSilentMessage) failed.push_back("read");
                return failed;
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorin::framework
