// Member writers: each adds one member to a JSON object under construction. The object is a
// free value, so its members stay sorted by name in byte order and the order of the calls
// never shows in the written text. A member of the same name already in the object is replaced.
//
// The object starts empty (a default nlohmann::json, null, becomes an empty object). The only
// failure is an object under construction that is some other kind of JSON value (an array, a
// string, ...), which the library's own records never pass.
//
// The writer for a Rejection lives beside it in rejection_field.h.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::games {

// The number as a JSON integer, or null when absent.
Result<void, std::string> serialize_field_opt_u64(nlohmann::json& object, std::string_view name,
                                                  std::optional<std::uint64_t> value);
// An owned text as a JSON string.
Result<void, std::string> serialize_field_string(nlohmann::json& object, std::string_view name,
                                                 std::string value);
// A borrowed text, copied, as a JSON string.
Result<void, std::string> serialize_field_str(nlohmann::json& object, std::string_view name,
                                              std::string_view value);
// The number as a JSON integer.
Result<void, std::string> serialize_field_u64(nlohmann::json& object, std::string_view name,
                                              std::uint64_t value);
// Any JSON value (the other writers are built on it).
Result<void, std::string> serialize_field_value(nlohmann::json& object, std::string_view name,
                                                nlohmann::json value);

}  // namespace quorin::games
