// What the sign-in client's tests share: a fixture server, an in-memory session store, a clock
// the test sets, and a client built over them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "quorin/games/auth_client.h"
#include "testing/fixture_server.h"
#include "testing/memory_session_store.h"

namespace quorin::games {

inline constexpr std::int64_t kNow = 1'800'000'000;

inline void PrintTo(const SignInProgress& progress, std::ostream* out) {
  *out << sign_in_progress_json(progress).dump();
}

inline void PrintTo(const Session& session, std::ostream* out) {
  *out << saved_text(session);
}

class AuthClientFixture : public ::testing::Test {
 protected:
  // A client whose store holds `stored` at the start.
  std::shared_ptr<AuthClient> make_client(std::optional<std::string> stored = std::nullopt) {
    stored_->text = std::move(stored);
    auto made =
        new_auth_client(server_.origin(), std::make_unique<testing::MemorySessionStore>(stored_),
                        server_.certificate(), [this] { return now_.load(); });
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }

  // A client signed in with a live session of the server for `account`.
  std::shared_ptr<AuthClient> signed_in_client(const nlohmann::json& account = {
                                                   {"id", "account-1"},
                                                   {"email", "player@example.test"}}) {
    token_ = server_.add_session(account);
    return make_client(saved_text(
        {token_, static_cast<std::uint64_t>(kNow), std::nullopt, std::nullopt, std::nullopt}));
  }

  // The next answer of one route.
  void answer(const std::string& method, const std::string& path, int status,
              const nlohmann::json& body, nlohmann::json extra = nlohmann::json::object()) {
    extra["method"] = method;
    extra["path"] = path;
    extra["status"] = status;
    if (!body.is_null()) extra["json"] = body;
    server_.script(extra);
  }

  // The requests the server saw for one path.
  std::vector<nlohmann::json> requests_to(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (const auto& request : server_.requests()) {
      if (request["path"] == path) found.push_back(request);
    }
    return found;
  }

  // Waits until the server has seen a request for `path`: false after ten seconds without one.
  bool saw_request_to(const std::string& path) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests_to(path).empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<Session> stored_session() {
    auto text = stored_->get();
    return text ? read_saved(*text) : std::nullopt;
  }

  testing::FixtureServer server_;
  std::shared_ptr<testing::StoredSession> stored_ = std::make_shared<testing::StoredSession>();
  std::atomic<std::int64_t> now_{kNow};
  std::string token_;
};

inline constexpr char kSessionPath[] = "/quorin/client/api/session";
inline constexpr char kRenewPath[] = "/quorin/client/session/renew";
inline constexpr char kLogoutPath[] = "/quorin/client/session/logout";
inline constexpr char kStartPath[] = "/quorin/client/login/start";
inline constexpr char kTokenPath[] = "/quorin/client/login/token";

}  // namespace quorin::games
