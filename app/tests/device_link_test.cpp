// The device link without the web engine: what the website's approval answer means, the poll
// loop with a recording sleep, the polling interval, and how the link worker claims and stores
// its outcome in the link state.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "main/device_link_worker.h"
#include "website/link_approval.h"

namespace quorin::website {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Progress = games::SignInProgress;

// A number counts as whole when it has no fractional part, whichever JSON number type carries it:
// 7 and 7.0 both give 7 * 1000 = 7000 ms. Zero is a real answer and stays 0 ms. A negative number,
// a fraction, a string such as "3" and a missing key all fall back to 3000 ms.
TEST(LinkPollInterval, TakesANonNegativeWholeNumberElseThreeSeconds) {
  struct Case {
    json answer;
    milliseconds interval;
  };
  // The braces matter: a list of pairs that start with a string becomes a JSON object. With one
  // level fewer, {"pollSeconds", 0} would become a two-element array, and the case would test the
  // fallback instead.
  const Case cases[] = {
      {{{"pollSeconds", 0}}, milliseconds(0)},      {{{"pollSeconds", 7}}, milliseconds(7000)},
      {{{"pollSeconds", 7.0}}, milliseconds(7000)}, {{{"pollSeconds", -1}}, milliseconds(3000)},
      {{{"pollSeconds", 2.5}}, milliseconds(3000)}, {{{"pollSeconds", "3"}}, milliseconds(3000)},
      {{{"code", "ABCD"}}, milliseconds(3000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_poll_interval(c.answer), c.interval) << c.answer.dump();
  }
}

// An empty result lets the link go on to polling; anything else is the Failed outcome to show. A
// status of 200.0 is as good as 200. A refusal keeps its number in the message (403), while a
// missing, fractional or negative status is reported as 0.
TEST(LinkApprovalAnswer, GoesOnOnlyAfterA200) {
  struct Case {
    const char* name;
    TabOutcome approval;
    std::optional<LinkOutcome> outcome;
  };
  const auto failed = [](const char* message) {
    return std::optional<LinkOutcome>(link_outcome::Failed{message});
  };
  const auto answer = [](json value) { return TabOutcome(std::move(value)); };
  const Case cases[] = {
      {"approved", answer({{"done", true}, {"status", 200}}), std::nullopt},
      {"approved_float", answer({{"done", true}, {"status", 200.0}}), std::nullopt},
      {"sign_in_page", unexpected(TabScriptFailure(tab_failure::GatewaySignIn{})),
       failed("Sign in to Quorin first.")},
      {"not_on_site", unexpected(TabScriptFailure(tab_failure::NotOnSite{})),
       failed("The Quorin tab is still loading; try again.")},
      {"failed",
       unexpected(TabScriptFailure(tab_failure::Failed{"The Quorin tab did not answer."})),
       failed("The Quorin tab did not answer.")},
      {"refused", answer({{"done", true}, {"status", 403}}),
       failed("Quorin did not approve this computer (403).")},
      {"network", answer({{"done", true}, {"status", 0}}),
       failed("Quorin did not approve this computer (0).")},
      {"redirected", answer({{"done", true}, {"status", 0}, {"redirected", true}}),
       failed("Quorin did not approve this computer (0).")},
      {"no_status", answer({{"done", true}}), failed("Quorin did not approve this computer (0).")},
      {"fraction", answer({{"done", true}, {"status", 200.5}}),
       failed("Quorin did not approve this computer (0).")},
      {"negative", answer({{"done", true}, {"status", -3}}),
       failed("Quorin did not approve this computer (0).")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approval_failure(c.approval), c.outcome) << c.name;
  }
}

// A scripted service and the pauses the loop takes.
struct PollScript {
  // Each poll takes one answer off the front, and reading the front of an empty deque is
  // undefined, so a test must script at least as many answers as the loop will poll.
  std::deque<Result<Progress, std::string>> answers;
  int polls = 0;
  // Holds the pause before the first poll as well as those between polls, in the order the loop
  // asked for them.
  std::vector<milliseconds> pauses;

  // Both the service and the sleep are passed in, so the loop runs to its end without waiting; a
  // pause is recorded and returns at once.
  LinkOutcome run(milliseconds interval) {
    return poll_until_linked(
        [this]() -> Result<Progress, std::string> {
          ++polls;
          // This has to be a copy: pop_front destroys the element that front refers to.
          auto next = answers.front();
          answers.pop_front();
          return next;
        },
        interval, [this](milliseconds pause) { pauses.push_back(pause); });
  }
};

TEST(LinkPollLoop, TenPendingAnswersThenGivesUpAfterTheTenthPause) {
  PollScript script;
  // Exactly ten answers, so the loop must stop by itself; an eleventh poll would find the deque
  // empty.
  for (int i = 0; i < 10; ++i) script.answers.push_back(Progress::pending());
  EXPECT_EQ(script.run(milliseconds(2000)),
            LinkOutcome(link_outcome::Failed{"Quorin did not finish linking this computer."}));
  EXPECT_EQ(script.polls, 10);
  // The first pause is a fixed 300 ms, whatever the interval. The interval then follows every
  // pending answer, the tenth included, which makes 1 + 10 = 11 pauses for 10 polls.
  std::vector<milliseconds> expected = {milliseconds(300)};
  expected.insert(expected.end(), 10, milliseconds(2000));
  EXPECT_EQ(script.pauses, expected);
}

TEST(LinkPollLoop, EndsAtTheFirstAnswerThatIsNotPending) {
  struct Case {
    const char* name;
    Result<Progress, std::string> answer;
    LinkOutcome outcome;
  };
  // A waiting or ended sign-in and a failed poll all finish the loop with their own text as the
  // failure. The failed poll is not retried.
  const Case cases[] = {
      {"signed_in", Progress::signed_in("player@example.test"), link_outcome::Linked{}},
      {"waiting", Progress::waiting("Your account waits."),
       link_outcome::Failed{"Your account waits."}},
      {"ended", Progress::ended("This sign-in code is not known."),
       link_outcome::Failed{"This sign-in code is not known."}},
      {"poll_failed", unexpected(std::string("Could not reach Quorin (timeout).")),
       link_outcome::Failed{"Could not reach Quorin (timeout)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PollScript script;
    // With two pending answers in front, the deciding one is the third poll. The pauses are then
    // 300 ms and one interval after each pending answer, with none after the last answer.
    script.answers = {Progress::pending(), Progress::pending(), c.answer};
    EXPECT_EQ(script.run(milliseconds(0)), c.outcome);
    EXPECT_EQ(script.polls, 3);
    EXPECT_EQ(script.pauses,
              (std::vector<milliseconds>{milliseconds(300), milliseconds(0), milliseconds(0)}));
  }
}

}  // namespace
}  // namespace quorin::website

namespace quorin::app {
namespace {

using website::LinkOutcome;
namespace outcome = website::link_outcome;

// A successful claim returns the link's reset count, which the worker must hand back when it
// stores its outcome; an empty result means that no worker may start.
TEST(LinkStateClaim, OneWorkerAtATimeAndNoRetryForAnAccountThatCouldNotStart) {
  LinkState link;
  EXPECT_EQ(claim_link(link, "account-1"), 0u);
  EXPECT_TRUE(link.running);
  EXPECT_EQ(claim_link(link, "account-1"), std::nullopt) << "a worker runs";
  EXPECT_EQ(claim_link(link, "account-2"), std::nullopt) << "a worker runs, whoever asks";

  // StartFailed writes the account into linked_account although nothing was linked. That entry is
  // what later keeps account-1 from being claimed again, while account-2 is free to start.
  ASSERT_TRUE(store_link_outcome(link, outcome::StartFailed{"Not available yet."}, "account-1", 0));
  EXPECT_FALSE(link.running);
  EXPECT_EQ(link.note, "Not available yet.");
  EXPECT_EQ(link.linked_account, "account-1");
  EXPECT_EQ(claim_link(link, "account-1"), std::nullopt) << "not tried again automatically";
  EXPECT_EQ(claim_link(link, "account-2"), 0u) << "another account is";
}

// The state starts with a note and an account of its own, so the cases show what is overwritten
// and what is kept: Linked clears the old note, and StartFailed alone replaces the account.
TEST(LinkStateStore, EachOutcomeLeavesItsNoteAndAccount) {
  struct Case {
    const char* name;
    LinkOutcome outcome;
    std::optional<std::string> note;
    std::optional<std::string> linked_account;
  };
  const Case cases[] = {
      {"linked", outcome::Linked{}, std::nullopt, "account-0"},
      {"failed", outcome::Failed{"Sign in to Quorin first."}, "Sign in to Quorin first.",
       "account-0"},
      {"start_failed", outcome::StartFailed{"No."}, "No.", "account-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkState link;
    link.note = "an earlier note";
    link.linked_account = "account-0";
    // A count other than zero shows that the claim returns the current count and not a constant;
    // the store below must pass the same 4.
    link.resets = 4;
    ASSERT_EQ(claim_link(link, "account-1"), 4u);
    EXPECT_TRUE(store_link_outcome(link, c.outcome, "account-1", 4));
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.note, c.note);
    EXPECT_EQ(link.linked_account, c.linked_account);
  }
}

TEST(LinkStateStore, AWorkerOvertakenByASignOutStoresNothing) {
  LinkState link;
  const auto started = claim_link(link, "account-1");
  ASSERT_TRUE(started);
  // The sign-out reset, and a new worker started after it.
  ++link.resets;
  // The count has to survive the reset. If it fell back to 0, the new claim would also get 0, and
  // the overtaken worker's 0 would match it.
  link = LinkState{std::nullopt, std::nullopt, false, link.resets};
  ASSERT_EQ(claim_link(link, "account-2"), 1u);

  // The old worker brings 0 while the count is now 1, so its outcome is dropped whole: running,
  // note and account still belong to the newer worker, whose own store with 1 succeeds.
  EXPECT_FALSE(store_link_outcome(link, outcome::StartFailed{"No."}, "account-1", *started));
  EXPECT_TRUE(link.running) << "the newer worker still runs";
  EXPECT_EQ(link.note, std::nullopt);
  EXPECT_EQ(link.linked_account, std::nullopt);
  EXPECT_TRUE(store_link_outcome(link, outcome::Failed{"Later."}, "account-2", 1));
  EXPECT_EQ(link.note, "Later.");
}

}  // namespace
}  // namespace quorin::app
