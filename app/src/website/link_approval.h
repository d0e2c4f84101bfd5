// Linking this computer to the account the website tab shows: a device sign-in that the
// website approves on the person's behalf.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "quorin/games/games.h"
#include "quorin/games/sign_in_progress.h"
#include "quorin/platform/result.h"
#include "website/identity.h"
#include "website/quorin_tab.h"
#include "website/tab_scripts.h"
#include "website/website.h"

namespace quorin::website {

namespace link_outcome {
// The game library now holds a session of the expected account.
struct Linked {
  friend bool operator==(const Linked&, const Linked&) = default;
};
// The link did not happen and may be tried again later.
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The game library could not start a device sign-in at all.
struct StartFailed {
  std::string message;
  friend bool operator==(const StartFailed&, const StartFailed&) = default;
};
}  // namespace link_outcome

using LinkOutcome =
    std::variant<link_outcome::Linked, link_outcome::Failed, link_outcome::StartFailed>;

inline constexpr char kLinkClientName[] = "Quorin for Windows";

// How long the link waits for the main thread to say whether the tab is there: as long as the
// website's approval answer may take.
inline constexpr std::chrono::milliseconds kLinkTabPatience = std::chrono::seconds(12);

// Asked once the service has signed this computer in, while no other exchange can start: false
// when the link is no longer wanted (the person signed out meanwhile). Its fresh session then
// ends, and it cannot be another link's: a link started since waits for this exchange to end.
using LinkWanted = std::function<bool()>;

// How the exchange pauses; tests record the pauses instead of sleeping.
using LinkSleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for_real(std::chrono::milliseconds pause);

// The polling interval of a sign-in start answer: its "pollSeconds" when that is a non-negative
// whole number, else 3 s.
std::chrono::milliseconds link_poll_interval(const nlohmann::json& start_answer);

// What the website's approval answer means: none to go on polling, else the failure.
std::optional<LinkOutcome> approval_failure(const TabOutcome& approval);

// After the approval: 300 ms, then at most ten polls `interval` apart. Linked once the service
// signed this computer in; the poll's own message, or "Quorin did not finish linking this
// computer." after the tenth pending answer and its pause.
using PollSignIn = std::function<Result<games::SignInProgress, std::string>()>;
LinkOutcome poll_until_linked(const PollSignIn& poll, std::chrono::milliseconds interval,
                              const LinkSleep& sleep);

// Links this computer to `person`'s account: ends a session the game library holds, starts a
// device sign-in as "Quorin for Windows", has the website tab approve its code and polls until
// the service signs this computer in as that same account while the link is still `wanted`;
// otherwise the fresh session ends again. One exchange at a time per Website. Blocks for up to
// about 12 s plus ten polling intervals. Worker threads only.
LinkOutcome approve_link_via_tab(games::Games& games, Website& website, const QuorinTab& tab,
                                 const Person& person, const LinkWanted& wanted,
                                 const LinkSleep& sleep = sleep_for_real);

}  // namespace quorin::website
