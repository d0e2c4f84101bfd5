// The game library's client of the service's sign-in interface: JSON over HTTPS under
// "/quorin/client/" on the service's origin. It keeps the one session of this computer in memory
// and, through the SessionStore, in the credential store; checks it (renewing a token older than
// seven days first), renews it, ends it, and says who is signed in.
//
// Shared between threads (std::shared_ptr). Every operation blocks the calling thread; those that
// talk to the service are called from worker threads and blocking jobs only, never the main
// thread. No lock is held during a request.
//
// Locks, always taken in this order: the device link's pending-sign-in lock (device_link.h), then
// the stored session's one load (`loaded_`), then `store_mutex_`, then `session_mutex_`. A sign-out
// raises the session generation under the store mutex; a check, renewal or token poll that began
// before it writes nothing, so that it cannot bring back the session that the sign-out removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/credentials.h"
#include "quorin/games/http_client.h"
#include "quorin/games/session.h"
#include "quorin/games/session_store.h"
#include "quorin/games/sign_in_description.h"
#include "quorin/games/sign_in_progress.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Unix seconds now; negative before 1970. Injected by tests.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

// When the client reads the stored session, once: as it is built, or on the first call that
// needs it (that call's thread then waits for the store, and so does any call meanwhile), so
// that building it never waits for a credential store.
enum class SessionLoad { at_build, on_first_use };

// A token older than this many seconds is renewed before a check.
inline constexpr std::uint64_t kRenewAfterSeconds = 604'800;

// A device-link code kept between asking and polling. `secret` never leaves the library.
struct PendingSignIn {
  std::string code;
  std::string secret;
  std::string approve_url;
  std::uint64_t poll_seconds = 3;  // 1 to 30
};

// The status of an answer and its body as JSON: null when the body was empty, over 65,536 bytes,
// not UTF-8, cut, or not JSON.
struct ServiceAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};

// The service's message for an answer: the body's `error` string (even an empty one), else
// "Quorin answered {status}.".
std::string service_error(const nlohmann::json& body, std::uint16_t status);

class AuthClient final : public Credentials {
 public:
  // Use new_auth_client.
  AuthClient(std::string origin, std::unique_ptr<SessionStore> store, TrustedRoots roots,
             UnixClock clock, SessionLoad load = SessionLoad::at_build);
  // Over a sender of its own (answers made up in memory); `fixture` as the roots would say.
  AuthClient(std::string origin, std::unique_ptr<SessionStore> store,
             std::unique_ptr<const HttpSender> agent, bool fixture, UnixClock clock,
             SessionLoad load = SessionLoad::at_build);

  const std::string& origin() const { return origin_; }
  bool fixture() const { return fixture_; }

  // Checks the session with the service, renewing it first when its token is older than
  // seven days. Ended "Not signed in." without a session (no request).
  Result<SignInProgress, std::string> check_session();
  // Replaces the token with a new one from the service.
  Result<void, std::string> renew_session();
  // Clears the session here first, then ends its token on the service.
  Result<void, std::string> auth_sign_out();
  // The account id of a session that has one and no waiting message. No request.
  std::optional<std::string> signed_in_account() const;

  SignInDescription describe() const override;
  Result<HttpHeaders, std::string> download_headers() const override;

  // Starts a device link for `device_name`.
  Result<PendingSignIn, std::string> start_sign_in(std::string_view device_name);
  // Asks once whether `pending` was approved; with a token, stores the new session (ending a
  // replaced token on the service) and checks it.
  Result<SignInProgress, std::string> poll_sign_in(const PendingSignIn& pending);

  // One request: "GET" sends a GET with Accept, anything else a POST with Content-Type and the
  // body written compactly ("{}" when null). The message is "Could not reach Quorin ({})." when
  // no answer came.
  Result<ServiceAnswer, std::string> send_request(std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& token,
                                                  const nlohmann::json& body = nullptr) const;

 private:
  struct Snapshot {
    std::optional<Session> session;
    std::uint64_t generation = 0;
  };

  // Reads the stored session unless that was done; every use of the session comes after it.
  void ensure_loaded() const;
  Snapshot snapshot() const;
  std::optional<Session> copy_session() const;
  // Writes the store and then memory, unless a sign-out came after `generation`; says whether it
  // wrote.
  bool save_session(const std::optional<Session>& session, std::uint64_t generation);
  Result<void, std::string> renew(const Snapshot& snapshot);
  // Ends a token on the service, ignoring the outcome.
  void end_token(const std::string& token) const;
  std::uint64_t obtained_now() const;

  const std::string origin_;
  const bool fixture_;
  const UnixClock clock_;
  const std::unique_ptr<const HttpSender> agent_;

  // Before every lock below: a call that finds the load under way waits for it.
  mutable std::once_flag loaded_;

  mutable std::mutex store_mutex_;
  std::unique_ptr<SessionStore> store_;  // store_mutex_ (for save and clear)
  std::uint64_t generation_ = 0;         // store_mutex_; raised by every sign-out

  mutable std::mutex session_mutex_;        // the session lock
  mutable std::optional<Session> session_;  // session_mutex_; first set by the one load
};

// The client for `origin` ("https://" and the host, with no trailing "/"), keeping its session
// in `store`, trusting only `certificate` (PEM) when given, else the built-in public roots. Loads
// the stored session once, when `load` says; makes no request.
Result<std::shared_ptr<AuthClient>, std::string> new_auth_client(
    std::string_view origin, std::unique_ptr<SessionStore> store,
    const std::optional<std::string>& certificate, UnixClock clock = system_unix_seconds,
    SessionLoad load = SessionLoad::at_build);

}  // namespace quorin::games
