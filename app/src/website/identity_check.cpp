/*
 * Finds out who is signed in by running the tab's session script, then brings the account file and
 * the Website in line with the answer. decide_identity only decides, reading the file for an
 * offline identity, and check_identity carries the decision out.
 */
#include "website/identity_check.h"

#include <thread>

#include "website/last_person.h"

namespace quorin::website {
namespace {

constexpr int kRetries = 30;
constexpr auto kRetryPause = std::chrono::milliseconds(300);
constexpr char kDefaultWaitingMessage[] = "Your account is waiting for approval.";
// 30 pauses of 300 ms make the 9 s of the header; changing one of the three values alone stops the
// build.
static_assert(kRetries * kRetryPause == kIdentityTabPatience);

// find gives end() for JSON that is not an object, so such an answer simply has no text.
bool has_text(const nlohmann::json& answer, const char* name) {
  const auto found = answer.find(name);
  return found != answer.end() && found->is_string();
}

IdentityDecision offline(const std::filesystem::path& account_path) {
  return {identity::Offline{read_last_person(account_path)}, AccountFileChange::keep};
}

IdentityDecision signed_out() {
  return {identity::SignedOut{}, AccountFileChange::remove};
}

}  // namespace

IdentityDecision decide_identity(const TabOutcome& outcome,
                                 const std::filesystem::path& account_path) {
  if (!outcome) {
    const TabScriptFailure& failure = outcome.error();
    if (std::holds_alternative<tab_failure::GatewaySignIn>(failure)) return signed_out();
    if (std::holds_alternative<tab_failure::NotOnSite>(failure)) {
      return {identity::Unknown{}, AccountFileChange::keep};
    }
    return offline(account_path);
  }
  const nlohmann::json& answer = *outcome;
  const auto status = whole_number(answer, "status");
  if (status == 200) {
    // A 200 without both texts proves nobody's sign-in or sign-out, so it counts as offline and
    // the file stays.
    if (!has_text(answer, "id") || !has_text(answer, "email")) return offline(account_path);
    return {Person{answer["id"].get<std::string>(), answer["email"].get<std::string>()},
            AccountFileChange::write};
  }
  if (status == 403 && has_text(answer, "waiting")) {
    std::string message =
        has_text(answer, "error") ? answer["error"].get<std::string>() : kDefaultWaitingMessage;
    return {identity::Waiting{std::move(message)}, AccountFileChange::remove};
  }
  if (status == 401) return signed_out();
  const auto redirected = answer.find("redirected");
  // Only the boolean true counts. A 500 with it means signed out; a 500 without it means offline.
  if (redirected != answer.end() && *redirected == true) return signed_out();
  return offline(account_path);
}

Identity check_identity(Website& website, const QuorinTab& tab) {
  // Only NotOnSite is tried again, up to 30 times after the first run; an answer or another
  // failure ends the loop at once.
  TabOutcome outcome = run_tab_script(website, tab, "session", "");
  for (int retry = 0; retry < kRetries && !outcome &&
                      std::holds_alternative<tab_failure::NotOnSite>(outcome.error());
       ++retry) {
    std::this_thread::sleep_for(kRetryPause);
    outcome = run_tab_script(website, tab, "session", "");
  }
  IdentityDecision decision = decide_identity(outcome, website.account_path);
  switch (decision.account_file) {
    case AccountFileChange::write:
      // std::get cannot fail here, because decide_identity asks for a write only together with a
      // Person. A failed write leaves the identity found as it is.
      static_cast<void>(
          write_last_person(website.account_path, std::get<Person>(decision.identity)));
      break;
    case AccountFileChange::remove:
      remove_last_person(website.account_path);
      break;
    case AccountFileChange::keep:
      break;
  }
  // Must come before the return, which moves the identity out of the decision.
  website.set_identity(decision.identity);
  return std::move(decision.identity);
}

}  // namespace quorin::website
