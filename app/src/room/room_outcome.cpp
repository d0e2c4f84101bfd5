/*
 * Builds the values for how a room attempt ended and turns them into JSON, leaving out what was
 * not set.
 */
#include "room/room_outcome.h"

#include <cmath>

namespace quorin::room {
namespace {

const char* outcome_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::saved:
      return "saved";
    case OutcomeKind::stopped:
      return "stopped";
    case OutcomeKind::failed:
      return "failed";
  }
  return "failed";
}

// JSON has no form for NaN or infinity. A position of 1.5, NaN, 3 becomes [1.5, null, 3], so the
// array keeps three entries and each axis its place.
nlohmann::json coordinate(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json room_outcome_json(const RoomOutcome& outcome) {
  nlohmann::json object = {{"outcome", outcome_name(outcome.outcome)}};
  if (outcome.message) object["message"] = *outcome.message;
  if (outcome.sign_in) object["signIn"] = true;
  // The test is for presence, not truth: a use_previous of false is still written, while a false
  // sign_in or unsaved leaves its key out.
  if (outcome.use_previous) object["usePrevious"] = *outcome.use_previous;
  if (outcome.unsaved) object["unsaved"] = true;
  if (outcome.position) {
    const auto& [x, y, z] = *outcome.position;
    object["position"] = nlohmann::json::array({coordinate(x), coordinate(y), coordinate(z)});
  }
  if (outcome.version) object["version"] = *outcome.version;
  if (outcome.account) object["account"] = *outcome.account;
  return object;
}

RoomOutcome failed_outcome(std::string message) {
  RoomOutcome outcome;
  outcome.outcome = OutcomeKind::failed;
  outcome.message = std::move(message);
  return outcome;
}

RoomOutcome stopped_outcome(std::optional<std::uint64_t> version) {
  RoomOutcome outcome;
  outcome.outcome = OutcomeKind::stopped;
  outcome.version = version;
  return outcome;
}

}  // namespace quorin::room
