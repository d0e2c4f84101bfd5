/*
 * Links this computer to the account signed in in the website tab. approve_link_via_tab starts a
 * sign-in in the game library, has the tab approve its code, polls until the library is signed in
 * and then checks that the account is the expected one. The exchange lock is taken first, so the
 * steps of two links do not mix.
 */
#include "website/link_approval.h"

#include <thread>

namespace quorin::website {
namespace {

constexpr auto kDefaultPollInterval = std::chrono::seconds(3);
constexpr auto kFirstPollDelay = std::chrono::milliseconds(300);
constexpr int kPolls = 10;

constexpr char kSignInFirstMessage[] = "Sign in to Quorin first.";
constexpr char kStillLoadingMessage[] = "The Quorin tab is still loading; try again.";
constexpr char kNotFinishedMessage[] = "Quorin did not finish linking this computer.";
constexpr char kChangedAccountsMessage[] =
    "The Quorin tab changed accounts while linking; try again.";

LinkOutcome failed(std::string message) {
  return link_outcome::Failed{std::move(message)};
}

}  // namespace

void sleep_for_real(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

// A missing or negative "pollSeconds" gives the default of 3 s; 0 is accepted and means polling
// without a pause.
std::chrono::milliseconds link_poll_interval(const nlohmann::json& start_answer) {
  const auto seconds = whole_number(start_answer, "pollSeconds");
  if (!seconds || *seconds < 0) return kDefaultPollInterval;
  return std::chrono::seconds(*seconds);
}

// None means approved, which takes a status of exactly 200.
std::optional<LinkOutcome> approval_failure(const TabOutcome& approval) {
  if (!approval) {
    const TabScriptFailure& failure = approval.error();
    if (std::holds_alternative<tab_failure::GatewaySignIn>(failure)) {
      return failed(kSignInFirstMessage);
    }
    if (std::holds_alternative<tab_failure::NotOnSite>(failure))
      return failed(kStillLoadingMessage);
    // std::get throws for any other alternative, so a new kind of failure needs its own branch
    // above.
    return failed(std::get<tab_failure::Failed>(failure).message);
  }
  const auto status = whole_number(*approval, "status");
  if (status == 200) return std::nullopt;
  // A missing or negative status is shown as 0, while a 403 ends the message with "(403)".
  const long long shown = status && *status >= 0 ? *status : 0;
  return failed("Quorin did not approve this computer (" + std::to_string(shown) + ").");
}

// Sleeps 300 ms, then polls up to 10 times with a pause after each pending answer, the last
// included. At 3 s that is 30.3 s of sleeping before it gives up. A failed poll is not repeated.
LinkOutcome poll_until_linked(const PollSignIn& poll, std::chrono::milliseconds interval,
                              const LinkSleep& sleep) {
  using State = games::SignInProgress::State;
  sleep(kFirstPollDelay);
  for (int attempt = 0; attempt < kPolls; ++attempt) {
    auto answer = poll();
    if (!answer) return failed(std::move(answer).error());
    switch (answer->state) {
      case State::kPending:
        sleep(interval);
        break;
      case State::kWaiting:
      case State::kEnded:
        return failed(std::move(answer->text));
      case State::kSignedIn:
        return link_outcome::Linked{};
    }
  }
  return failed(kNotFinishedMessage);
}

LinkOutcome approve_link_via_tab(games::Games& games, Website& website, const QuorinTab& tab,
                                 const Person& person, const LinkWanted& wanted,
                                 const LinkSleep& sleep) {
  const auto exchange = website.lock_link_exchange();
  // Ends an earlier session first, so that the account read after the polling is not a leftover of
  // it.
  if (games.auth().signed_in_account()) static_cast<void>(games.auth().auth_sign_out());

  auto start = games.request_sign_in_code(kLinkClientName);
  if (!start) return link_outcome::StartFailed{std::move(start).error()};
  const auto code = start->find("code");
  const std::string code_text =
      code != start->end() && code->is_string() ? code->get<std::string>() : std::string();
  const auto interval = link_poll_interval(*start);

  // The sign-in just started stays pending in the game library until the next start replaces it.
  if (const auto presence = await_tab(tab, kLinkTabPatience);
      presence != framework::ViewPresence::present) {
    return failed(framework::view_missing_message(presence));
  }
  // Polling starts only after the approval; a failure here returns with no poll made.
  if (auto failure = approval_failure(run_tab_script(website, tab, "approve", code_text))) {
    return std::move(*failure);
  }

  LinkOutcome polled =
      poll_until_linked([&games] { return games.poll_pending_sign_in(); }, interval, sleep);
  // No sign-out on this path: the polling did not report a signed-in state.
  if (!std::holds_alternative<link_outcome::Linked>(polled)) return polled;
  // wanted() is asked last, and only when the account matches. If the link is no longer wanted,
  // the new session is ended as well and the same message is returned.
  if (games.auth().signed_in_account() == person.id && wanted()) return link_outcome::Linked{};
  // Another account, or nobody any more: the session is ended while this exchange still holds
  // the lock, so that it is surely the one this link brought in.
  static_cast<void>(games.auth().auth_sign_out());
  return failed(kChangedAccountsMessage);
}

}  // namespace quorin::website
