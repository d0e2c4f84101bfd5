/*
 * Renders the progress of a sign-in and the description of an account as JSON objects. In the
 * progress object the state decides where the text goes: email when signed in, message when
 * waiting or ended, and nowhere when pending.
 */
#include "quorin/games/sign_in_progress.h"

#include "quorin/games/sign_in_description.h"

namespace quorin::games {

nlohmann::json sign_in_progress_json(const SignInProgress& progress) {
  switch (progress.state) {
    case SignInProgress::State::kPending:
      return {{"state", "pending"}};
    case SignInProgress::State::kSignedIn:
      return {{"state", "signed-in"}, {"email", progress.text}};
    case SignInProgress::State::kWaiting:
      return {{"state", "waiting"}, {"message", progress.text}};
    case SignInProgress::State::kEnded:
      return {{"state", "ended"}, {"message", progress.text}};
  }
  // Reached only by a state outside the four cases, which is reported as ended.
  return {{"state", "ended"}, {"message", progress.text}};
}

nlohmann::json sign_in_description_json(const SignInDescription& description) {
  nlohmann::json out = nlohmann::json::object();
  out["mode"] = description.mode;
  out["signed_in"] = description.signed_in;
  // An absent email or account is written as null, so both keys are present either way.
  out["account"] = description.email ? nlohmann::json(*description.email) : nlohmann::json();
  out["id"] = description.account ? nlohmann::json(*description.account) : nlohmann::json();
  out["note"] = description.note;
  return out;
}

}  // namespace quorin::games
