// Where a sign-in stands: the result of a session check and of a device-link token poll.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorin::games {

struct SignInProgress {
  enum class State {
    kPending,   // no token yet: poll again
    kSignedIn,  // `text` is the e-mail, empty when the service reported none
    kWaiting,   // `text` is the service's message while the account waits
    kEnded,     // `text` says why there is no usable session
  };
  State state = State::kPending;
  std::string text;

  static SignInProgress pending() { return {State::kPending, {}}; }
  static SignInProgress signed_in(std::string email) {
    return {State::kSignedIn, std::move(email)};
  }
  static SignInProgress waiting(std::string message) {
    return {State::kWaiting, std::move(message)};
  }
  static SignInProgress ended(std::string message) { return {State::kEnded, std::move(message)}; }

  bool operator==(const SignInProgress&) const = default;
};

// {"state": "pending" | "signed-in" | "waiting" | "ended"}, with "email" for signed-in and
// "message" for waiting and ended.
nlohmann::json sign_in_progress_json(const SignInProgress& progress);

}  // namespace quorin::games
