// How the update status moves: one table from (phase, event) to the record that follows, so that
// which fields each step of a check or an install keeps, clears or sets is written down once, side
// by side. The cell (update_status_cell.h) applies the moves under its lock; this is plain data
// and pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updates/update_status.h"

namespace quorin::updates {

// A release as the feed offered it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// What happened to the update; each is raised by the cell's setter of the same name.
enum class UpdateEventKind : std::uint8_t {
  cancel_requested,    // request_update_cancel
  installing,          // set_update_installing
  received,            // set_update_received
  offered,             // set_update_offered
  release,             // set_update_release
  downloaded,          // set_update_downloaded
  nothing_to_install,  // set_update_nothing_to_install
  checking,            // begin_update_check
  available,           // set_update_available
  up_to_date,          // set_update_up_to_date
  check_failed,        // set_update_check_failed
  downloading,         // set_update_downloading
  install_failed,      // set_update_install_failed
  confirming,          // set_update_confirming
  saving,              // set_update_saving
  cancelled,           // set_update_cancelled
  refused,             // set_update_refused
  rehearsed,           // set_update_rehearsed
};

// An event with what it brings; a move reads only the parts that its row sets.
struct UpdateEvent {
  UpdateEventKind kind;
  Release release = {};                     // version, notes, date
  std::string message = {};                 // the error or the notice
  std::uint64_t received = 0;               // bytes so far
  std::optional<std::uint64_t> total = {};  // the announced size
  std::uint64_t now = 0;                    // Unix seconds, for checkedAt
};

// The record after `event`, or nothing when the event takes no effect in `status`'s phase (and
// for installing, while a cancel is pending).
std::optional<UpdateStatus> next_update_status(const UpdateStatus& status,
                                               const UpdateEvent& event);

}  // namespace quorin::updates
