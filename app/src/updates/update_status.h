// Where the self-update stands: the one record that the page's update dialog draws, with its
// two JSON forms. The record is plain data; update_status_cell.h guards and publishes it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::updates {

enum class UpdatePhase : std::uint8_t {
  idle,
  checking,
  up_to_date,
  available,
  downloading,
  confirming,
  saving,
  installing,
  failed,
};

// "idle", "checking", "up-to-date", ...
std::string_view update_phase_name(UpdatePhase phase);

// A feed check refuses to start while an install is in one of these.
bool is_busy(UpdatePhase phase);
// Only here does a cancel take effect, and only from here can an install move on to installing.
bool is_cancellable(UpdatePhase phase);

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::idle;
  std::string edition;      // "stable" or "beta"; never changes
  bool configured = false;  // a feed address is configured; never changes
  bool fixture = false;     // ... and the fixture certificate is present; never changes
  std::string current;      // the running version; never changes
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // whole Unix seconds as decimal text
  std::optional<std::string> error;
  std::optional<std::string> notice;
  bool cancelling = false;
  std::optional<std::uint64_t> received;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> checked_at;
  bool rehearsed = false;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The form of a command answer and of the "app-update" payload: all fifteen keys, in declared
// order, an absent value as null.
nlohmann::ordered_json update_status_json(const UpdateStatus& status);

// The same keys and values as a free JSON value (keys sorted), for the status snapshot.
nlohmann::json update_status_value(const UpdateStatus& status);

}  // namespace quorin::updates
