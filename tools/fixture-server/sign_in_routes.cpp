/*
 * Keeps device links and sessions in memory and answers the sign-in requests from them. A started
 * link waits under its code until an approval puts an account on it; the client, asking with code
 * and secret, then trades the link for a session, and later requests name that session by its
 * bearer token. Both maps are guarded by one mutex, and JSON bodies are parsed before it is taken.
 * The route handlers and the two returned functions share ownership of the service object, so it
 * lives as long as any of them.
 */
#include "sign_in_routes.h"

#include <openssl/rand.h>

#include <memory>

namespace quorin::fixture {
namespace {

// Writes two lower-case hexadecimal digits for each random byte, so the text is twice `bytes`
// long: 4 bytes give 8 characters.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char byte : raw) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift would index before
    // the digits. As unsigned, 0xA7 gives "a", then "7".
    const auto value = static_cast<unsigned char>(byte);
    text += digits[value >> 4];
    text += digits[value & 0x0F];
  }
  return text;
}

using Account = FixtureAccount;

// Lives from start until token collects it; `approved` stays empty while the link is pending. The
// secret goes out only in start's answer, not in the approval address or the list of links, so the
// code alone is enough to approve but not to collect.
struct Link {
  std::string secret;
  std::optional<Account> approved;
};

// The public methods that touch the maps lock the mutex themselves, while the private find and
// new_session expect it to be held. The mutex is not recursive, so code holding it must not call
// another public method that locks.
class SignInService {
 public:
  explicit SignInService(SignInOptions options) : options_(options) {}

  // Only the presence of "client" is checked; its value is not used.
  void start(const httplib::Request& request, httplib::Response& response,
             const std::string& origin) {
    const Json body = request_json(request);
    if (!body.is_object() || !body.contains("client")) {
      answer_json(response, 400, {{"error", "Say which client is signing in."}});
      return;
    }
    std::string code = random_text(4);
    // Turns "3fa90c1e" into "3FA90C1E". Later lookups compare exactly, so a code sent back in
    // lower case is not found.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string secret = random_text(16);
    {
      // Locked just for the insertion; the answer is built from the local copies afterwards.
      std::lock_guard lock(mutex_);
      links_[code] = Link{secret, std::nullopt};
    }
    answer_json(response, 201,
                {{"code", code},
                 {"secret", secret},
                 {"approveUrl", origin + "/link?code=" + code},
                 {"pollSeconds", options_.poll_seconds}});
  }

  // Missing fields read as empty text, which matches no link because start's codes have eight
  // characters. A wrong secret gets the same answer as an unknown code, and a pending link is left
  // in place for the next poll.
  void token(const httplib::Request& request, httplib::Response& response) {
    const Json body = request_json(request);
    const std::string code = body.is_object() ? body.value("code", "") : "";
    const std::string secret = body.is_object() ? body.value("secret", "") : "";
    std::lock_guard lock(mutex_);
    auto link = links_.find(code);
    if (link == links_.end() || link->second.secret != secret) {
      answer_json(response, 400, {{"error", "This sign-in code is not known."}});
      return;
    }
    if (!link->second.approved) {
      answer_json(response, 202, {{"pending", true}});
      return;
    }
    // The session is made before the link is erased because the account lives inside the link.
    // Once erased, the code works no more: a second request with it gets 400.
    const std::string token = new_session(*link->second.approved);
    links_.erase(link);
    answer_json(response, 200, {{"token", token}});
  }

  // A waiting account does have a session, but gets 403 with its own message as the error.
  void session(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    const Account* account = find(request);
    if (account == nullptr) {
      answer_json(response, 401, {{"error", "Sign in again."}});
    } else if (!account->waiting.is_null()) {
      answer_json(response, 403, {{"error", account->waiting}, {"waiting", true}});
    } else {
      answer_json(response, 200, {{"id", account->id}, {"email", account->email}});
    }
  }

  // Does not look at `waiting`, so a waiting account can renew too and stays waiting under its new
  // token.
  void renew(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    const Account* account = find(request);
    if (account == nullptr) {
      answer_json(response, 401, {{"error", "Sign in again."}});
      return;
    }
    // Copied because the erase below destroys the entry that `account` points to.
    const Account kept = *account;
    sessions_.erase(bearer(request));
    answer_json(response, 200, {{"token", new_session(kept)}});
  }

  void logout(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // The count erased tells whether the token was live, so a second logout with the same token
    // gets 401.
    if (sessions_.erase(bearer(request)) == 0) {
      answer_json(response, 401, {{"error", "Sign in again."}});
      return;
    }
    response.status = 204;
  }

  void approve(const httplib::Request& request, httplib::Response& response) {
    const Json body = request_json(request);
    if (!body.is_object()) {
      answer_json(response, 400, {{"error", "Say which code to approve."}});
      return;
    }
    // Called without the lock, since approve_code takes it.
    if (!approve_code(body.value("code", ""), account_from(body))) {
      answer_json(response, 404, {{"error", "This sign-in code is not known."}});
      return;
    }
    answer_json(response, 200, Json::object());
  }

  // Serves both the control route and the website. Approving again before the token is collected
  // replaces the account, so the last approval counts.
  bool approve_code(const std::string& code, const Account& account) {
    std::lock_guard lock(mutex_);
    auto link = links_.find(code);
    if (link == links_.end()) return false;
    link->second.approved = account;
    return true;
  }

  void add_session(const httplib::Request& request, httplib::Response& response) {
    const Json body = request_json(request);
    if (!body.is_object()) {
      answer_json(response, 400, {{"error", "Say whose session to make."}});
      return;
    }
    std::lock_guard lock(mutex_);
    answer_json(response, 200, {{"token", new_session(account_from(body))}});
  }

  // An unknown token and a waiting account give the same empty result; the caller cannot tell them
  // apart.
  std::optional<std::string> account_for(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(token);
    if (found == sessions_.end() || !found->second.waiting.is_null()) return std::nullopt;
    return found->second.id;
  }

  void list_links(httplib::Response& response) {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& [code, link] : links_) {
      list.push_back({{"code", code}, {"approved", link.approved.has_value()}});
    }
    answer_json(response, 200, list);
  }

  void list_sessions(httplib::Response& response) {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& [token, account] : sessions_) {
      list.push_back({{"token", token},
                      {"id", account.id},
                      {"email", account.email},
                      {"waiting", account.waiting}});
    }
    answer_json(response, 200, list);
  }

 private:
  // Each field falls back on its own: {"id":"account-2"} keeps the fixture's own e-mail. Anything
  // but null in "waiting", even false, makes the account wait.
  static Account account_from(const Json& body) {
    Account account{body.value("id", kOwnAccountId), body.value("email", kOwnAccountEmail),
                    nullptr};
    if (body.contains("waiting")) account.waiting = body["waiting"];
    return account;
  }

  // Drops the seven characters of "Bearer ", matched with exactly this case. Any other header
  // gives empty text, which is no session's key, as tokens start with "qt-".
  static std::string bearer(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    return header.starts_with("Bearer ") ? header.substr(7) : std::string();
  }

  // Needs mutex_ held; the pointer leads into sessions_ and is good only until that entry is
  // erased or the lock is released.
  const Account* find(const httplib::Request& request) const {
    auto found = sessions_.find(bearer(request));
    return found == sessions_.end() ? nullptr : &found->second;
  }

  // Needs mutex_ held. The token is "qt-" and 48 digits, and the map keeps its own copy of the
  // account.
  std::string new_session(const Account& account) {
    std::string token = "qt-" + random_text(24);
    sessions_[token] = account;
    return token;
  }

  SignInOptions options_;
  std::mutex mutex_;
  std::map<std::string, Link> links_;        // mutex_, by code
  std::map<std::string, Account> sessions_;  // mutex_, by token
};

}  // namespace

SignInRoutes add_sign_in_routes(FixtureService& service, SignInOptions options) {
  auto sign_in = std::make_shared<SignInService>(options);
  const std::string origin = service.origin();
  service.add_route(
      "POST", "/quorin/client/login/start",
      [sign_in, origin](const httplib::Request& request, httplib::Response& response) {
        sign_in->start(request, response, origin);
      });
  service.add_route("POST", "/quorin/client/login/token",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->token(request, response);
                    });
  service.add_route("GET", "/quorin/client/api/session",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->session(request, response);
                    });
  service.add_route("POST", "/quorin/client/session/renew",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->renew(request, response);
                    });
  service.add_route("POST", "/quorin/client/session/logout",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->logout(request, response);
                    });
  service.add_route("POST", "/control/approve",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->approve(request, response);
                    });
  service.add_route("POST", "/control/sessions",
                    [sign_in](const httplib::Request& request, httplib::Response& response) {
                      sign_in->add_session(request, response);
                    });
  service.add_route("GET", "/control/sessions",
                    [sign_in](const httplib::Request&, httplib::Response& response) {
                      sign_in->list_sessions(response);
                    });
  service.add_route("GET", "/control/links",
                    [sign_in](const httplib::Request&, httplib::Response& response) {
                      sign_in->list_links(response);
                    });
  // Both functions lock inside the service, so callers on other threads need no lock of their own.
  return {[sign_in](const std::string& token) { return sign_in->account_for(token); },
          [sign_in](const std::string& code, const Account& account) {
            return sign_in->approve_code(code, account);
          }};
}

}  // namespace quorin::fixture
