/*
 * Adds named members to a JSON object under construction. The typed writers only convert their
 * value and then go through serialize_field_value, so they share its check of the target and its
 * rule for repeated names.
 */
#include "quorin/games/json_member_writers.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorin::games {

Result<void, std::string> serialize_field_value(nlohmann::json& object, std::string_view name,
                                                nlohmann::json value) {
  // A default-constructed value is null, so the first member turns it into an object. An array,
  // string or number is refused and left as it was.
  if (object.is_null()) object = nlohmann::json::object();
  if (!object.is_object()) {
    return unexpected("cannot add the member `" + std::string(name) +
                      "`: the value under construction is not a JSON object");
  }
  // Assigning through the key replaces a member of the same name.
  object[std::string(name)] = std::move(value);
  return {};
}

Result<void, std::string> serialize_field_opt_u64(nlohmann::json& object, std::string_view name,
                                                  std::optional<std::uint64_t> value) {
  // An empty optional is written as null instead of being left out, so it stays distinct from the
  // number 0.
  return serialize_field_value(object, name,
                               value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

Result<void, std::string> serialize_field_string(nlohmann::json& object, std::string_view name,
                                                 std::string value) {
  return serialize_field_value(object, name, nlohmann::json(std::move(value)));
}

Result<void, std::string> serialize_field_str(nlohmann::json& object, std::string_view name,
                                              std::string_view value) {
  // The view is copied into a string that the JSON value owns, so the caller's text need not
  // outlive the call.
  return serialize_field_value(object, name, nlohmann::json(std::string(value)));
}

Result<void, std::string> serialize_field_u64(nlohmann::json& object, std::string_view name,
                                              std::uint64_t value) {
  return serialize_field_value(object, name, nlohmann::json(value));
}

}  // namespace quorin::games
