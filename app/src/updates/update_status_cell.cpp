/*
 * Keeps the status record and runs each setter's event through the move table. A setter builds the
 * event, apply asks next_update_status for the record that follows, and change stores it under the
 * mutex and passes a copy to the sink after the unlock. The setters that answer bool tell the
 * caller whether the move took effect; the void ones drop that answer.
 */
#include "updates/update_status_cell.h"

#include <algorithm>

namespace quorin::updates {
namespace {

using E = UpdateEventKind;

}  // namespace

UpdateStatusCell::UpdateStatusCell(UpdateStatus initial, UpdateStatusSink sink,
                                   games::UnixClock clock)
    : status_(std::move(initial)), sink_(std::move(sink)), clock_(std::move(clock)) {}

// The callback runs with the mutex held, and the mutex is not recursive, so it must not call back
// into this cell. Nothing is rolled back: a callback that answers false must leave the record
// untouched, or the change goes unpublished.
bool UpdateStatusCell::change(const std::function<bool(UpdateStatus&)>& change) {
  std::optional<UpdateStatus> copy;
  {
    std::lock_guard lock(mutex_);
    if (!change(status_)) return false;
    copy = status_;
  }
  // With the lock released, the sink may read the cell, and a slow sink does not hold up other
  // threads' access to the record.
  if (sink_) sink_(*copy);
  return true;
}

// Testing the phase and storing the next record share one hold of the lock. A move that takes
// effect publishes even when no value differs: a second cancel request while downloading answers
// true again.
bool UpdateStatusCell::apply(const UpdateEvent& event) {
  return change([&](UpdateStatus& status) {
    std::optional<UpdateStatus> next = next_update_status(status, event);
    if (!next) return false;
    status = std::move(*next);
    return true;
  });
}

UpdateStatus UpdateStatusCell::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::uint64_t UpdateStatusCell::now() const {
  // Clamped before the cast, since -1 would wrap to 18446744073709551615.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_()));
}

UpdateStatus update_status_snapshot(const UpdateStatusCell& cell) {
  return cell.snapshot();
}

// The answer can be out of date once returned; set_update_installing makes the deciding test under
// the lock.
bool update_cancelling(const UpdateStatusCell& cell) {
  return cell.snapshot().cancelling;
}

bool request_update_cancel(UpdateStatusCell& cell) {
  return cell.apply({.kind = E::cancel_requested});
}

bool set_update_installing(UpdateStatusCell& cell) {
  return cell.apply({.kind = E::installing});
}

void set_update_received(UpdateStatusCell& cell, std::uint64_t received,
                         std::optional<std::uint64_t> total) {
  cell.apply({.kind = E::received, .received = received, .total = total});
}

void set_update_offered(UpdateStatusCell& cell, const Release& release, const std::string& notice) {
  cell.apply({.kind = E::offered, .release = release, .message = notice, .now = cell.now()});
}

void set_update_release(UpdateStatusCell& cell, const std::string& version,
                        const std::optional<std::string>& notes) {
  // The event carries no date, and the row for release keeps that field, so the empty date here
  // erases nothing.
  cell.apply({.kind = E::release, .release = {version, notes, std::nullopt}});
}

void set_update_downloaded(UpdateStatusCell& cell, std::uint64_t bytes) {
  // Both counts get the same number, so 5000 bytes read as 5000 of 5000 even if no size was
  // announced.
  cell.apply({.kind = E::downloaded, .received = bytes, .total = bytes});
}

void set_update_nothing_to_install(UpdateStatusCell& cell) {
  cell.apply({.kind = E::nothing_to_install, .now = cell.now()});
}

bool begin_update_check(UpdateStatusCell& cell) {
  return cell.apply({.kind = E::checking});
}

void set_update_available(UpdateStatusCell& cell, const Release& release) {
  cell.apply({.kind = E::available, .release = release, .now = cell.now()});
}

void set_update_up_to_date(UpdateStatusCell& cell) {
  cell.apply({.kind = E::up_to_date, .now = cell.now()});
}

void set_update_check_failed(UpdateStatusCell& cell, const std::string& message) {
  cell.apply({.kind = E::check_failed, .message = message, .now = cell.now()});
}

// 0 bytes of an unknown size.
void set_update_downloading(UpdateStatusCell& cell) {
  cell.apply({.kind = E::downloading, .received = 0, .total = std::nullopt});
}

void set_update_install_failed(UpdateStatusCell& cell, const std::string& message) {
  cell.apply({.kind = E::install_failed, .message = message});
}

// Leaves a pending cancel set, as saving does, so one requested during the download still makes
// set_update_installing answer false.
void set_update_confirming(UpdateStatusCell& cell) {
  cell.apply({.kind = E::confirming});
}

void set_update_saving(UpdateStatusCell& cell) {
  cell.apply({.kind = E::saving});
}

void set_update_cancelled(UpdateStatusCell& cell) {
  cell.apply({.kind = E::cancelled, .message = kUpdateCancelledNotice});
}

void set_update_refused(UpdateStatusCell& cell, const std::string& message) {
  cell.apply({.kind = E::refused, .message = message});
}

// Keeps the received and total counts, unlike the cancelled and refused ends, which clear them.
void set_update_rehearsed(UpdateStatusCell& cell) {
  cell.apply({.kind = E::rehearsed});
}

}  // namespace quorin::updates
