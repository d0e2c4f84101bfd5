// The one session of this computer with the service, and its stored text `Saved`: one compact
// JSON object with the keys token, obtained, account, email, waiting in that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/json_record.h"

namespace quorin::games {

struct Session {
  std::string token;
  std::uint64_t obtained = 0;  // Unix seconds at which the token was received
  std::optional<std::string> account;
  std::optional<std::string> email;
  // The service's message while the account is waiting; the computer then counts as not
  // signed in.
  std::optional<std::string> waiting;

  bool operator==(const Session&) const = default;
};

inline auto json_record_spec(JsonTag<Session>) {
  return json_record<Session>(
      "Saved", UnknownFields::kSkip, json_field("token", &Session::token),
      json_field("obtained", &Session::obtained), json_field("account", &Session::account),
      json_field("email", &Session::email), json_field("waiting", &Session::waiting));
}

// True when `text` can go into an HTTP header: no carriage return, line feed or NUL. A token or
// account id that fails this counts as absent wherever it comes from.
bool header_safe(std::string_view text);

// The stored text of `session`.
std::string saved_text(const Session& session);

// The session that a stored text holds, or nothing when it does not read as `Saved` or its token
// is not header-safe (an account id that is not is dropped).
std::optional<Session> read_saved(std::string_view text);

}  // namespace quorin::games
