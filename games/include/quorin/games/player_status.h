// status.json, which the player rewrites while it runs: what it is doing, which pack it runs,
// which position the game saved and whether the game saved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/json_record.h"

namespace quorin::games {

struct PackStatus {
  std::uint64_t version = 0;  // compared with the signed manifest's version
  std::string label;

  friend bool operator==(const PackStatus&, const PackStatus&) = default;
};

struct Status {
  std::uint32_t contract = 0;  // the launch contract the player speaks
  std::string state;           // the launcher looks for "exited" and "ready"
  PackStatus pack;
  std::string engine;  // engine, display, renderer and adapter are the player's own words
  std::string display;
  std::string renderer;
  std::string adapter;               // empty when absent
  std::array<double, 3> position{};  // x, y, z of the saved position
  std::uint64_t frames = 0;          // above 0 counts as ready
  std::optional<bool> saved;         // none: absent or null
  std::optional<std::string> save_error;

  friend bool operator==(const Status&, const Status&) = default;
};

inline auto json_record_spec(JsonTag<PackStatus>) {
  return json_record<PackStatus>("PackStatus", UnknownFields::kSkip,
                                 json_field("version", &PackStatus::version),
                                 json_field("label", &PackStatus::label));
}

inline auto json_record_spec(JsonTag<Status>) {
  return json_record<Status>(
      "Status", UnknownFields::kSkip, json_field("contract", &Status::contract),
      json_field("state", &Status::state), json_field("pack", &Status::pack),
      json_field("engine", &Status::engine), json_field("display", &Status::display),
      json_field("renderer", &Status::renderer),
      json_field("adapter", &Status::adapter, FieldPresence::kDefaulted),
      json_field("position", &Status::position), json_field("frames", &Status::frames),
      json_field("saved", &Status::saved), json_field("saveError", &Status::save_error));
}

// The largest status.json that is read; the player writes a few hundred bytes.
inline constexpr std::size_t kMaxStatusFileBytes = std::size_t{1} << 20;

// status.json's text by the strict reading rules: one object (or the array of its 11 members),
// every member but "adapter", "saved" and "saveError" required, null only in "saved" and
// "saveError", nothing but blanks after it, no byte-order mark. None when it does not read.
std::optional<Status> parse_status(std::string_view text);

// The status in the file at `path`, read whole in one go without a lock; none when it is
// missing, cannot be read or does not read (the player may be half-way through rewriting it: the
// next poll reads again).
std::optional<Status> read_status(const std::filesystem::path& path);

// The status as a JSON value with the 11 keys in ascending order, "pack" as an object, a
// coordinate that is not finite as null, "saved" and "saveError" as null when none.
nlohmann::json status_json(const Status& status);

}  // namespace quorin::games
