// Whether the website tab holds work that leaving the page would lose, asked before an update.
#pragma once

#include <string>
#include <variant>

namespace quorin::website {

namespace unsaved_work {
// Nothing would be lost, or the tab is signed out at the gateway.
struct Clean {
  friend bool operator==(const Clean&, const Clean&) = default;
};
// The page reports unsaved work.
struct Unsaved {
  friend bool operator==(const Unsaved&, const Unsaved&) = default;
};
// The question stayed unanswered.
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace unsaved_work

using UnsavedWork = std::variant<unsaved_work::Clean, unsaved_work::Unsaved,
                                 unsaved_work::Refused>;

}  // namespace quorin::website
