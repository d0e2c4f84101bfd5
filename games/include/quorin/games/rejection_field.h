// The member writer for a Rejection (see json_member_writers.h for the shared rules).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quorin/games/rejection.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Adds the member `name` holding {"detail": ..., "kind": ...}, sorted like the outer object.
Result<void, std::string> serialize_field_rejection(nlohmann::json& object, std::string_view name,
                                                    const Rejection& rejection);

}  // namespace quorin::games
