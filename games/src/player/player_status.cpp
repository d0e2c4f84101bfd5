/*
 * Turns status text or a status file into a Status, with one empty result for unreadable and
 * malformed input alike, and turns a Status back into JSON.
 */
#include "quorin/games/player_status.h"

#include <cmath>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"

namespace quorin::games {

std::optional<Status> parse_status(std::string_view text) {
  auto status = read_json_record<Status>(text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

std::optional<Status> read_status(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path, kMaxStatusFileBytes);
  if (!text) return std::nullopt;
  return parse_status(*text);
}

nlohmann::json status_json(const Status& status) {
  nlohmann::json value = record_to_json(status);
  // JSON has no NaN or infinity, so such a coordinate becomes null: (1, NaN, 3) gives [1, null,
  // 3].
  for (nlohmann::json& coordinate : value["position"]) {
    if (!std::isfinite(coordinate.get<double>())) coordinate = nullptr;
  }
  return value;
}

}  // namespace quorin::games
