// The sign-in part of the games status: who is signed in on this computer, for the person.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorin::games {

struct SignInDescription {
  std::string note;
  std::optional<std::string> email;
  std::optional<std::string> account;
  std::string mode;  // "fixture" or "client-login"
  bool signed_in = false;

  bool operator==(const SignInDescription&) const = default;
};

// {"account": e-mail or null, "id": account id or null, "mode", "note", "signed_in"}.
nlohmann::json sign_in_description_json(const SignInDescription& description);

}  // namespace quorin::games
