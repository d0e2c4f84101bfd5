/*
 * Keeps one sign-in session in memory and in a SessionStore, and exchanges JSON with the sign-in
 * service about it. No lock is held during a request: a check or renewal takes a snapshot of
 * session and generation, sends, then writes back through save_session, which refuses once a
 * sign-out has raised the generation. store_mutex_ guards the store and the generation,
 * session_mutex_ the copy in memory; where both are needed, the store lock comes first. Methods
 * that read the session call ensure_loaded beforehand, so the store is read once.
 */
#include "quorin/games/auth_client.h"

#include <chrono>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"

namespace quorin::games {
namespace {

constexpr char kSessionPath[] = "/quorin/client/api/session";
constexpr char kRenewPath[] = "/quorin/client/session/renew";
constexpr char kLogoutPath[] = "/quorin/client/session/logout";

constexpr char kNotSignedIn[] = "Not signed in.";
constexpr char kSignInAgain[] = "Sign in again to continue.";
constexpr std::size_t kBodyLimit = 65'536;

// The callers give 401 and 403 a meaning of their own, so error statuses must come back as
// answers. With no redirect followed, the bearer token goes only to the configured origin.
HttpSettings agent_settings() {
  HttpSettings settings;
  settings.total_limit = std::chrono::seconds(30);
  settings.max_redirects = 0;
  settings.error_statuses_fail = false;
  settings.body_limit = kBodyLimit;
  return settings;
}

// A member that is a string, else nothing.
std::optional<std::string> string_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A string member that may go into a header; anything else counts as absent.
std::optional<std::string> header_member(const nlohmann::json& body, const char* key) {
  auto value = string_member(body, key);
  if (value && !header_safe(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The body {"error": "Busy"} gives "Busy"; without such a string, status 503 gives "Quorin
// answered 503."
std::string service_error(const nlohmann::json& body, std::uint16_t status) {
  if (auto error = string_member(body, "error")) return *error;
  return "Quorin answered " + std::to_string(status) + ".";
}

AuthClient::AuthClient(std::string origin, std::unique_ptr<SessionStore> store, TrustedRoots roots,
                       UnixClock clock, SessionLoad load)
    : AuthClient(std::move(origin), std::move(store),
                 std::make_unique<HttpClient>(agent_settings(), roots), roots.is_fixture(),
                 std::move(clock), load) {}

AuthClient::AuthClient(std::string origin, std::unique_ptr<SessionStore> store,
                       std::unique_ptr<const HttpSender> agent, bool fixture, UnixClock clock,
                       SessionLoad load)
    : origin_(std::move(origin)),
      fixture_(fixture),
      clock_(std::move(clock)),
      agent_(std::move(agent)),
      store_(std::move(store)) {
  if (load == SessionLoad::at_build) ensure_loaded();
}

// Concurrent first callers wait for a single load. The load takes store_mutex_, so a caller may
// hold that mutex only when the load is already done.
void AuthClient::ensure_loaded() const {
  std::call_once(loaded_, [this] {
    std::lock_guard store_lock(store_mutex_);
    // An unreadable text leaves the entry as it is until the next save or clear.
    std::optional<Session> stored;
    if (auto text = store_->load()) stored = read_saved(*text);
    std::lock_guard session_lock(session_mutex_);
    session_ = std::move(stored);
  });
}

Result<std::shared_ptr<AuthClient>, std::string> new_auth_client(
    std::string_view origin, std::unique_ptr<SessionStore> store,
    const std::optional<std::string>& certificate, UnixClock clock, SessionLoad load) {
  if (origin.size() < 8 || !origin.starts_with("https://") || origin.ends_with("/")) {
    return unexpected(
        std::string("The Quorin address must start with https:// and have no trailing /."));
  }
  TrustedRoots roots = TrustedRoots::public_roots();
  if (certificate) {
    auto only = TrustedRoots::only_certificate(*certificate);
    if (!only) return unexpected("Fixture certificate: " + only.error());
    roots = std::move(only).value();
  }
  return std::make_shared<AuthClient>(std::string(origin), std::move(store), std::move(roots),
                                      std::move(clock), load);
}

Result<ServiceAnswer, std::string> AuthClient::send_request(std::string_view method,
                                                            std::string_view path,
                                                            const std::optional<std::string>& token,
                                                            const nlohmann::json& body) const {
  HttpRequest request;
  request.method = method == "GET" ? "GET" : "POST";
  request.url = origin_ + std::string(path);
  if (request.method == "GET") {
    request.headers.emplace_back("Accept", "application/json");
  } else {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.is_null() ? std::string("{}") : write_json_compact(body);
  }
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);

  auto answer = agent_->send(request);
  if (!answer) return unexpected("Could not reach Quorin (" + answer.error().text + ").");
  ServiceAnswer out;
  out.status = answer->status;
  if (answer->body) {
    auto parsed = read_json_value(*answer->body);
    // A body that does not parse is dropped without an error; the status still counts, and
    // service_error falls back to its status sentence.
    if (parsed) out.body = std::move(parsed).value();
  }
  return out;
}

// A sign-out changes session and generation under the same store lock, so the pair returned here
// belongs together.
AuthClient::Snapshot AuthClient::snapshot() const {
  ensure_loaded();
  std::lock_guard store_lock(store_mutex_);
  std::lock_guard session_lock(session_mutex_);
  return Snapshot{session_, generation_};
}

std::optional<Session> AuthClient::copy_session() const {
  ensure_loaded();
  std::lock_guard lock(session_mutex_);
  return session_;
}

// Holding store_mutex_ from the comparison to the end keeps a sign-out from slipping in between
// and being undone by this write. Example: a check starts at generation 4, a sign-out makes it 5,
// and the check's late answer is dropped with false.
bool AuthClient::save_session(const std::optional<Session>& session, std::uint64_t generation) {
  ensure_loaded();
  std::lock_guard store_lock(store_mutex_);
  if (generation != generation_) return false;
  if (session) {
    // A failed save leaves the session in memory only.
    static_cast<void>(store_->save(saved_text(*session)));
  } else {
    store_->clear();
  }
  // Locked only for the assignment, so that describe and download_headers need not wait for a slow
  // store.
  std::lock_guard session_lock(session_mutex_);
  session_ = session;
  return true;
}

std::uint64_t AuthClient::obtained_now() const {
  const std::int64_t now = clock_();
  // A time before 1970 counts as 0; cast to unsigned, a negative one would become huge.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void AuthClient::end_token(const std::string& token) const {
  static_cast<void>(send_request("POST", kLogoutPath, token, nlohmann::json::object()));
}

// Renews an old session first, then maps the service's answer: 200 stores the reported account and
// e-mail, 401 removes the session, and 403 with a "waiting" member keeps it, marked as waiting.
// Other answers are errors and leave the session alone.
Result<SignInProgress, std::string> AuthClient::check_session() {
  Snapshot start = snapshot();
  if (!start.session) return SignInProgress::ended(kNotSignedIn);

  const std::int64_t now = clock_();
  if (now >= 0) {
    const auto seconds = static_cast<std::uint64_t>(now);
    // A clock that was set back must not wrap the unsigned difference: obtained 1000 and now 900
    // give age 0, hence no renewal.
    const std::uint64_t age =
        seconds > start.session->obtained ? seconds - start.session->obtained : 0;
    if (age > kRenewAfterSeconds) {
      QUORIN_TRY_VOID(renew(start));
      // The snapshot still holds the replaced token. Its generation stays valid, because
      // save_session does not raise it; the session is missing here if a sign-out came in between.
      start.session = copy_session();
      if (!start.session) return unexpected(std::string(kSignInAgain));
    }
  }
  const Session& session = *start.session;

  const ServiceAnswer answer =
      QUORIN_TRY(send_request("GET", kSessionPath, session.token, nullptr));
  if (answer.status == 200) {
    // Built afresh, so an earlier waiting message goes away, and an id or e-mail the service
    // leaves out is erased. The id must suit a header because download_headers sends it.
    Session checked{session.token, session.obtained, header_member(answer.body, "id"),
                    string_member(answer.body, "email"), std::nullopt};
    const std::string email = checked.email.value_or(std::string());
    if (!save_session(checked, start.generation)) return SignInProgress::ended(kNotSignedIn);
    return SignInProgress::signed_in(email);
  }
  if (answer.status == 401) {
    save_session(std::nullopt, start.generation);
    return SignInProgress::ended(kSignInAgain);
  }
  if (answer.status == 403 && answer.body.is_object() && answer.body.contains("waiting")) {
    const std::string message = service_error(answer.body, answer.status);
    Session waiting = session;
    waiting.waiting = message;
    if (!save_session(waiting, start.generation)) return SignInProgress::ended(kNotSignedIn);
    return SignInProgress::waiting(message);
  }
  return unexpected(service_error(answer.body, answer.status));
}

Result<void, std::string> AuthClient::renew_session() {
  return renew(snapshot());
}

// Replaces token and time but keeps account, e-mail and waiting message. A 200 without a usable
// token falls through to the final error, and the old session stays.
Result<void, std::string> AuthClient::renew(const Snapshot& start) {
  if (!start.session) return unexpected(std::string(kNotSignedIn));
  const ServiceAnswer answer =
      QUORIN_TRY(send_request("POST", kRenewPath, start.session->token, nlohmann::json::object()));
  if (answer.status == 200) {
    if (auto token = header_member(answer.body, "token")) {
      Session renewed = *start.session;
      renewed.token = *token;
      renewed.obtained = obtained_now();
      if (!save_session(renewed, start.generation)) {
        // Signed out meanwhile: the new token is nobody's any more.
        end_token(*token);
        return unexpected(std::string(kNotSignedIn));
      }
      return {};
    }
  }
  if (answer.status == 401) {
    save_session(std::nullopt, start.generation);
    return unexpected(std::string(kSignInAgain));
  }
  return unexpected(service_error(answer.body, answer.status));
}

// Forgets the session locally before telling the service, so this computer is signed out even when
// the request fails and an error is returned.
Result<void, std::string> AuthClient::auth_sign_out() {
  ensure_loaded();
  std::optional<Session> old;
  {
    std::lock_guard store_lock(store_mutex_);
    // From here on save_session rejects answers to requests that began before the sign-out.
    ++generation_;
    // copy_session calls ensure_loaded while store_mutex_ is held. This works only because the
    // load was completed at the top of the method.
    old = copy_session();
    store_->clear();
    std::lock_guard session_lock(session_mutex_);
    session_.reset();
  }
  if (!old) return {};
  // Sent after both locks are released, as the request may take up to 30 seconds.
  const ServiceAnswer answer =
      QUORIN_TRY(send_request("POST", kLogoutPath, old->token, nlohmann::json::object()));
  // With 401 the service no longer accepts the token, so there is nothing left to end.
  if (answer.status == 204 || answer.status == 401) return {};
  return unexpected(service_error(answer.body, answer.status));
}

std::optional<std::string> AuthClient::signed_in_account() const {
  ensure_loaded();
  std::lock_guard lock(session_mutex_);
  if (!session_ || session_->waiting) return std::nullopt;
  return session_->account;
}

SignInDescription AuthClient::describe() const {
  const std::optional<Session> session = copy_session();
  SignInDescription description;
  description.mode = fixture_ ? "fixture" : "client-login";
  // Tested first because a waiting session can still carry the e-mail of an earlier check;
  // signed_in then stays false.
  if (session && session->waiting) {
    description.note = *session->waiting;
  } else if (session && session->email) {
    description.signed_in = true;
    description.email = session->email;
    description.account = session->account;
    description.note = fixture_ ? "Fixture sign-in from the local test server, not Quorin."
                                : "Signed in through Quorin's shared login.";
  } else {
    description.note = "Sign in to download new packs.";
  }
  return description;
}

Result<HttpHeaders, std::string> AuthClient::download_headers() const {
  ensure_loaded();
  std::lock_guard lock(session_mutex_);
  // A token alone is not enough: the account id is sent along with it, and a waiting account may
  // not download.
  if (!session_ || !session_->account || session_->waiting) {
    return unexpected(std::string("Sign in to Quorin on this computer to download new packs."));
  }
  return HttpHeaders{{"Authorization", "Bearer " + session_->token},
                     {"X-Quorin-Account", *session_->account}};
}

}  // namespace quorin::games
