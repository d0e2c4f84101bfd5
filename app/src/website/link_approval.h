// Linking this computer to the account the website tab shows: a device sign-in that the
// website approves on the person's behalf.
#pragma once

#include <string>
#include <variant>

namespace quorin::website {

namespace link_outcome {
// The game library now holds a session of the expected account.
struct Linked {
  friend bool operator==(const Linked&, const Linked&) = default;
};
// The link did not happen and may be tried again later.
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The game library could not start a device sign-in at all.
struct StartFailed {
  std::string message;
  friend bool operator==(const StartFailed&, const StartFailed&) = default;
};
}  // namespace link_outcome

using LinkOutcome = std::variant<link_outcome::Linked, link_outcome::Failed,
                                 link_outcome::StartFailed>;

}  // namespace quorin::website
