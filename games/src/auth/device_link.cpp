/*
 * Runs sign-in by a code that the user approves elsewhere. start_sign_in gets a code, a secret and
 * an approval address from the service, and poll_sign_in sends the code and secret back to ask for
 * a token. DeviceLink keeps the pending attempt under its mutex between the two, so a poll needs
 * an earlier code request. The JSON it returns for that request leaves the secret out. A token
 * that arrives is saved as a session first, and check_session then decides the progress reported.
 */
#include "quorin/games/device_link.h"

namespace quorin::games {
namespace {

constexpr char kStartPath[] = "/quorin/client/login/start";
constexpr char kTokenPath[] = "/quorin/client/login/token";

bool is_string_member(const nlohmann::json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string();
}

}  // namespace

// The result lies between 1 and 30. A missing, negative, fractional or non-numeric value gives 3,
// while an unsigned number out of range moves to the nearest end: 0 becomes 1 and 45 becomes 30.
std::uint64_t clamp_poll_seconds(const nlohmann::json& start_answer) {
  constexpr std::uint64_t kDefault = 3;
  if (!start_answer.is_object()) return kDefault;
  const auto found = start_answer.find("pollSeconds");
  if (found == start_answer.end() || !found->is_number_unsigned()) return kDefault;
  const auto seconds = found->get<std::uint64_t>();
  if (seconds == 0) return 1;
  return seconds > 30 ? 30 : seconds;
}

Result<PendingSignIn, std::string> AuthClient::start_sign_in(std::string_view device_name) {
  const nlohmann::json body = {{"client", {{"kind", "windows"}, {"name", device_name}}}};
  const ServiceAnswer answer = QUORIN_TRY(send_request("POST", kStartPath, std::nullopt, body));
  // Only a 404 with a null body counts here; one that carries a body goes on to service_error.
  if ((answer.status >= 300 && answer.status <= 399) ||
      (answer.status == 404 && answer.body.is_null())) {
    return unexpected(std::string("Signing in from this app is not available on Quorin yet."));
  }
  if (answer.status != 201) return unexpected(service_error(answer.body, answer.status));
  if (!is_string_member(answer.body, "code") || !is_string_member(answer.body, "secret") ||
      !is_string_member(answer.body, "approveUrl")) {
    return unexpected(std::string("Quorin sent an incomplete sign-in code."));
  }
  return PendingSignIn{
      answer.body["code"].get<std::string>(), answer.body["secret"].get<std::string>(),
      answer.body["approveUrl"].get<std::string>(), clamp_poll_seconds(answer.body)};
}

Result<SignInProgress, std::string> AuthClient::poll_sign_in(const PendingSignIn& pending) {
  // A sign-out from here on makes the token that this poll may bring nobody's.
  const std::uint64_t generation = snapshot().generation;
  const nlohmann::json body = {{"code", pending.code}, {"secret", pending.secret}};
  const ServiceAnswer answer = QUORIN_TRY(send_request("POST", kTokenPath, std::nullopt, body));
  // Too many requests (429) does not end the attempt: it counts as pending, so the same code can
  // be polled again.
  if (answer.status == 202 || answer.status == 429) return SignInProgress::pending();
  if (answer.status != 200) return SignInProgress::ended(service_error(answer.body, answer.status));

  const bool has_token = is_string_member(answer.body, "token") &&
                         header_safe(answer.body["token"].get_ref<const std::string&>());
  if (!has_token) return unexpected(std::string("Quorin sent no token."));
  const std::string token = answer.body["token"].get<std::string>();

  const std::optional<Session> earlier = copy_session();
  const Session fresh{token, obtained_now(), std::nullopt, std::nullopt, std::nullopt};
  if (!save_session(fresh, generation)) {
    // Signed out while the poll ran: the token is nobody's.
    end_token(token);
    return SignInProgress::ended("Not signed in.");
  }
  // The earlier token is ended only after the new one is saved, and only if they differ; ending an
  // equal one would end the session just stored.
  if (earlier && earlier->token != token) end_token(earlier->token);
  return check_session();
}

Result<nlohmann::json, std::string> DeviceLink::request_sign_in_code(AuthClient& auth,
                                                                     std::string_view device_name) {
  PendingSignIn pending = QUORIN_TRY(auth.start_sign_in(device_name));
  nlohmann::json answer = {{"approveUrl", pending.approve_url},
                           {"code", pending.code},
                           {"pollSeconds", pending.poll_seconds}};
  // Locked after the request has returned, so a slow start does not hold up a poll. A start that
  // fails leaves the earlier attempt in place.
  std::lock_guard lock(mutex_);
  pending_ = std::move(pending);
  return answer;
}

Result<SignInProgress, std::string> DeviceLink::poll_pending_sign_in(AuthClient& auth) {
  // Held through the request, because poll_sign_in reads pending_ by reference and a new code must
  // not replace it meanwhile.
  std::lock_guard lock(mutex_);
  if (!pending_) return unexpected(std::string("Start signing in first."));
  SignInProgress progress = QUORIN_TRY(auth.poll_sign_in(*pending_));
  // A poll that returns an error has left before this line, so the attempt stays and can be polled
  // again.
  if (progress.state != SignInProgress::State::kPending) pending_.reset();
  return progress;
}

}  // namespace quorin::games
