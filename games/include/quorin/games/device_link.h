// The device link as the library handle offers it: ask for a code (kept as the one pending
// sign-in) and poll it until the service hands out this computer's token.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "quorin/games/auth_client.h"
#include "quorin/games/sign_in_progress.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// `pollSeconds` of a start answer: n for a whole number 1 to 30, 1 for 0, 30 above 30, and 3 when
// absent or anything else (negative, fractional, not a number).
std::uint64_t clamp_poll_seconds(const nlohmann::json& start_answer);

// The pending-sign-in slot of the library handle. Both calls block; worker threads only.
class DeviceLink {
 public:
  // Starts a link with no lock held, then keeps its code in place of any earlier one. Gives
  // {"approveUrl","code","pollSeconds"}; on a message the earlier code stays.
  Result<nlohmann::json, std::string> request_sign_in_code(AuthClient& auth,
                                                           std::string_view device_name);

  // Polls the kept code once, holding the pending-sign-in lock throughout (before the sign-in
  // client's own locks). The code is dropped once the poll ends one way or the other
  // (signed-in, waiting, ended) and kept while pending or after a message.
  Result<SignInProgress, std::string> poll_pending_sign_in(AuthClient& auth);

 private:
  std::mutex mutex_;                      // the pending-sign-in lock
  std::optional<PendingSignIn> pending_;  // mutex_
};

}  // namespace quorin::games
