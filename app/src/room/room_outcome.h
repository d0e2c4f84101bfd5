// How a room attempt ended, as the page sees it under the room record's "last".
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorin::room {

enum class OutcomeKind { saved, stopped, failed };

struct RoomOutcome {
  OutcomeKind outcome = OutcomeKind::failed;
  std::optional<std::string> message;             // every failed outcome, no other
  bool sign_in = false;                           // written as "signIn": true when set
  std::optional<bool> use_previous;               // "usePrevious"
  bool unsaved = false;                           // written as "unsaved": true when set
  std::optional<std::array<double, 3>> position;  // a value that is not finite is written as null
  std::optional<std::uint64_t> version;
  std::optional<std::string> account;
};

// The outcome object, keys sorted; only the keys that apply are present.
nlohmann::json room_outcome_json(const RoomOutcome& outcome);

// The common shapes.
RoomOutcome failed_outcome(std::string message);
RoomOutcome stopped_outcome(std::optional<std::uint64_t> version = std::nullopt);

}  // namespace quorin::room
