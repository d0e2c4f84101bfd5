/*
 * Adds a rejection to a JSON object as one member, nesting the kind and detail object that
 * `rejection_json` builds.
 */
#include "quorin/games/rejection_field.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quorin/games/json_member_writers.h"

namespace quorin::games {

Result<void, std::string> serialize_field_rejection(nlohmann::json& object, std::string_view name,
                                                    const Rejection& rejection) {
  return serialize_field_value(object, name, rejection_json(rejection));
}

}  // namespace quorin::games
