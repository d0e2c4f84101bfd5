// Where the sign-in client keeps its session text between runs. The application supplies it;
// its one implementation is an entry of the system credential store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::games {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The stored text, or nothing; any failure of the store counts as nothing.
  virtual std::optional<std::string> load() = 0;
  // Stores `text` in place of any earlier one; the error is the store's text.
  virtual Result<void, std::string> save(std::string_view text) = 0;
  // Deletes the stored text; failures, an absent entry included, are ignored.
  virtual void clear() = 0;
};

// The credential-store entry of `user` under `service` (the application's identifier, and
// "client-session" or "fixture-client-session"), or the store's message when it cannot be made.
// Each call may block for up to about two seconds; any thread may call.
Result<std::unique_ptr<SessionStore>, std::string> open_session_entry(std::string_view service,
                                                                      std::string_view user);

}  // namespace quorin::games
