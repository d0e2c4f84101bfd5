// Who the website tab says is signed in, and the identity record the page receives.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace quorin::website {

struct Person {
  std::string id;  // the service's account id
  std::string email;

  friend bool operator==(const Person&, const Person&) = default;
};

namespace identity {
// Nothing confirmed yet, or a remembered person was cleared.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
// The account exists but waits for approval.
struct Waiting {
  std::string message;
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
// The website gave no usable answer; the last person seen signed in here, if any.
struct Offline {
  std::optional<Person> last;
  friend bool operator==(const Offline&, const Offline&) = default;
};
}  // namespace identity

using Identity = std::variant<identity::Unknown, Person, identity::Waiting, identity::SignedOut,
                              identity::Offline>;

// The person of an identity in state "person", the last person of an offline one; none for
// every other identity. A copy.
std::optional<Person> known_person(const Identity& identity);

// {"state": ...} with "id" and "email" of a person (also an offline one's), "message" of a
// waiting one; keys sorted.
nlohmann::json identity_record(const Identity& identity);

}  // namespace quorin::website
