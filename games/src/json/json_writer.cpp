#include "quorin/games/json_writer.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quorin::games {
namespace {

// Bad UTF-8 inside a value becomes U+FFFD instead of failing the whole write.
template <class Json>
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string write_json_pretty(const nlohmann::json& value) {
  return dump(value, 2);
}
std::string write_json_pretty(const nlohmann::ordered_json& value) {
  return dump(value, 2);
}
std::string write_json_compact(const nlohmann::json& value) {
  return dump(value, -1);
}
std::string write_json_compact(const nlohmann::ordered_json& value) {
  return dump(value, -1);
}

}  // namespace quorin::games
