/*
 * Names the phases, sorts them into busy and cancellable ones, and writes the status record as
 * JSON. Both JSON forms come from one template, so their keys and values cannot drift apart; only
 * the object type passed in decides the key order. The two phase tests are what the move table
 * asks before it lets a guarded event take effect.
 */
#include "updates/update_status.h"

namespace quorin::updates {
namespace {

template <class Json, class T>
Json optional_value(const std::optional<T>& value) {
  // The optional is tested, not its value: 0 bytes received is written as 0, and only an absent
  // count as null.
  return value ? Json(*value) : Json(nullptr);
}

template <class Json>
Json status_object(const UpdateStatus& status) {
  // The ordered type keeps the order of insertion, so moving a line below changes the payload's
  // key order.
  Json object = Json::object();
  object["phase"] = std::string(update_phase_name(status.phase));
  object["edition"] = status.edition;
  object["configured"] = status.configured;
  object["fixture"] = status.fixture;
  object["current"] = status.current;
  object["version"] = optional_value<Json>(status.version);
  object["notes"] = optional_value<Json>(status.notes);
  object["date"] = optional_value<Json>(status.date);
  object["error"] = optional_value<Json>(status.error);
  object["notice"] = optional_value<Json>(status.notice);
  object["cancelling"] = status.cancelling;
  object["received"] = optional_value<Json>(status.received);
  object["total"] = optional_value<Json>(status.total);
  object["checkedAt"] = optional_value<Json>(status.checked_at);
  object["rehearsed"] = status.rehearsed;
  return object;
}

}  // namespace

std::string_view update_phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle:
      return "idle";
    case UpdatePhase::checking:
      return "checking";
    case UpdatePhase::up_to_date:
      return "up-to-date";
    case UpdatePhase::available:
      return "available";
    case UpdatePhase::downloading:
      return "downloading";
    case UpdatePhase::confirming:
      return "confirming";
    case UpdatePhase::saving:
      return "saving";
    case UpdatePhase::installing:
      return "installing";
    case UpdatePhase::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

// checking is not busy: a second check may start while one runs, and an install may begin then
// too.
bool is_busy(UpdatePhase phase) {
  return phase == UpdatePhase::downloading || phase == UpdatePhase::confirming ||
         phase == UpdatePhase::saving || phase == UpdatePhase::installing;
}

// The busy phases without installing: after the move to installing, a cancel request answers
// false.
bool is_cancellable(UpdatePhase phase) {
  return phase == UpdatePhase::downloading || phase == UpdatePhase::confirming ||
         phase == UpdatePhase::saving;
}

nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  return status_object<nlohmann::ordered_json>(status);
}

nlohmann::json update_status_value(const UpdateStatus& status) {
  return status_object<nlohmann::json>(status);
}

}  // namespace quorin::updates
