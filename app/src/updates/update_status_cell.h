// The application's one update status under its own lock, and the only operations that change
// it. Each setter raises its event (update_status_moves.h says what each does to the record),
// makes the move under the lock, copies the whole record, releases the lock and only then hands
// the copy to the sink (the event "app-update" to the page), so the page sees every change as one
// event; an event that takes no effect in the current phase publishes nothing. Any thread; no
// setter fails or waits on anything but the lock, and no other lock is taken under it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "quorin/games/auth_client.h"
#include "updates/update_status.h"
#include "updates/update_status_moves.h"

namespace quorin::updates {

// Receives a copy of the record after every change; called without the lock held.
using UpdateStatusSink = std::function<void(const UpdateStatus&)>;

inline constexpr char kUpdateCancelledNotice[] =
    "Update cancelled. Nothing was changed; Quorin keeps running as it is.";

class UpdateStatusCell {
 public:
  // `clock` stamps checkedAt (clamped to 0 before 1970).
  UpdateStatusCell(UpdateStatus initial, UpdateStatusSink sink,
                   games::UnixClock clock = games::system_unix_seconds);
  UpdateStatusCell(const UpdateStatusCell&) = delete;
  UpdateStatusCell& operator=(const UpdateStatusCell&) = delete;

  // Runs `change` on the record under the lock and publishes the copy when it answers true;
  // answers what `change` answered.
  bool change(const std::function<bool(UpdateStatus&)>& change);
  // Makes the move of `event`, and publishes, when it takes effect; answers whether it did. The
  // setters below are all made of this.
  bool apply(const UpdateEvent& event);

  UpdateStatus snapshot() const;
  std::uint64_t now() const;

 private:
  mutable std::mutex mutex_;
  UpdateStatus status_;  // guarded by mutex_
  const UpdateStatusSink sink_;
  const games::UnixClock clock_;
};

// A copy of the record.
UpdateStatus update_status_snapshot(const UpdateStatusCell& cell);
bool update_cancelling(const UpdateStatusCell& cell);

// Sets `cancelling` and publishes only in downloading, confirming or saving; answers whether it
// did.
bool request_update_cancel(UpdateStatusCell& cell);
// Moves to installing only from a cancellable phase with no cancel pending; false means the
// install counts as cancelled.
bool set_update_installing(UpdateStatusCell& cell);

void set_update_received(UpdateStatusCell& cell, std::uint64_t received,
                         std::optional<std::uint64_t> total);
void set_update_offered(UpdateStatusCell& cell, const Release& release, const std::string& notice);
void set_update_release(UpdateStatusCell& cell, const std::string& version,
                        const std::optional<std::string>& notes);
void set_update_downloaded(UpdateStatusCell& cell, std::uint64_t bytes);
void set_update_nothing_to_install(UpdateStatusCell& cell);
// A feed check's start: in one hold of the lock, refuses (false, nothing published) in a busy
// phase, else moves to checking. A separate test and set would let an install begin in between.
bool begin_update_check(UpdateStatusCell& cell);
// A check's outcome; none of them changes anything while an install is busy, so that a check
// that ends mid-install cannot move the install out of its phase.
void set_update_available(UpdateStatusCell& cell, const Release& release);
void set_update_up_to_date(UpdateStatusCell& cell);
void set_update_check_failed(UpdateStatusCell& cell, const std::string& message);
void set_update_downloading(UpdateStatusCell& cell);
void set_update_install_failed(UpdateStatusCell& cell, const std::string& message);
void set_update_confirming(UpdateStatusCell& cell);
void set_update_saving(UpdateStatusCell& cell);
void set_update_cancelled(UpdateStatusCell& cell);
void set_update_refused(UpdateStatusCell& cell, const std::string& message);
void set_update_rehearsed(UpdateStatusCell& cell);

}  // namespace quorin::updates
