#include "updates/update_status_cell.h"

#include <algorithm>

namespace quorin::updates {
namespace {

// The failure setters leave the phase at "available" while a version is known.
UpdatePhase failed_phase(const UpdateStatus& status) {
  return status.version ? UpdatePhase::available : UpdatePhase::failed;
}

void set(UpdateStatusCell& cell, const std::function<void(UpdateStatus&)>& change) {
  cell.change([&](UpdateStatus& status) {
    change(status);
    return true;
  });
}

}  // namespace

UpdateStatusCell::UpdateStatusCell(UpdateStatus initial, UpdateStatusSink sink,
                                   games::UnixClock clock)
    : status_(std::move(initial)), sink_(std::move(sink)), clock_(std::move(clock)) {}

bool UpdateStatusCell::change(const std::function<bool(UpdateStatus&)>& change) {
  std::optional<UpdateStatus> copy;
  {
    std::lock_guard lock(mutex_);
    if (!change(status_)) return false;
    copy = status_;
  }
  if (sink_) sink_(*copy);
  return true;
}

UpdateStatus UpdateStatusCell::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::uint64_t UpdateStatusCell::now() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_()));
}

UpdateStatus update_status_snapshot(const UpdateStatusCell& cell) {
  return cell.snapshot();
}

bool update_cancelling(const UpdateStatusCell& cell) {
  return cell.snapshot().cancelling;
}

bool request_update_cancel(UpdateStatusCell& cell) {
  return cell.change([](UpdateStatus& status) {
    if (!is_cancellable(status.phase)) return false;
    status.cancelling = true;
    return true;
  });
}

bool set_update_installing(UpdateStatusCell& cell) {
  return cell.change([](UpdateStatus& status) {
    if (status.cancelling || !is_cancellable(status.phase)) return false;
    status.phase = UpdatePhase::installing;
    return true;
  });
}

void set_update_received(UpdateStatusCell& cell, std::uint64_t received,
                         std::optional<std::uint64_t> total) {
  set(cell, [&](UpdateStatus& status) {
    status.received = received;
    status.total = total;
  });
}

void set_update_offered(UpdateStatusCell& cell, const Release& release, const std::string& notice) {
  const std::uint64_t now = cell.now();
  set(cell, [&](UpdateStatus& status) {
    status.phase = UpdatePhase::available;
    status.version = release.version;
    status.notes = release.notes;
    status.date = release.date;
    status.notice = notice;
    status.received.reset();
    status.total.reset();
    status.checked_at = now;
  });
}

void set_update_release(UpdateStatusCell& cell, const std::string& version,
                        const std::optional<std::string>& notes) {
  set(cell, [&](UpdateStatus& status) {
    status.version = version;
    status.notes = notes;
  });
}

void set_update_downloaded(UpdateStatusCell& cell, std::uint64_t bytes) {
  set(cell, [&](UpdateStatus& status) {
    status.received = bytes;
    status.total = bytes;
  });
}

void set_update_nothing_to_install(UpdateStatusCell& cell) {
  const std::uint64_t now = cell.now();
  set(cell, [&](UpdateStatus& status) {
    status.phase = UpdatePhase::up_to_date;
    status.version.reset();
    status.notes.reset();
    status.date.reset();
    status.received.reset();
    status.total.reset();
    status.checked_at = now;
  });
}

bool begin_update_check(UpdateStatusCell& cell) {
  return cell.change([](UpdateStatus& status) {
    if (is_busy(status.phase)) return false;
    status.phase = UpdatePhase::checking;
    return true;
  });
}

void set_update_available(UpdateStatusCell& cell, const Release& release) {
  const std::uint64_t now = cell.now();
  cell.change([&](UpdateStatus& status) {
    if (is_busy(status.phase)) return false;
    status.phase = UpdatePhase::available;
    status.version = release.version;
    status.notes = release.notes;
    status.date = release.date;
    status.error.reset();
    status.notice.reset();
    status.received.reset();
    status.total.reset();
    status.rehearsed = false;
    status.checked_at = now;
    return true;
  });
}

void set_update_up_to_date(UpdateStatusCell& cell) {
  const std::uint64_t now = cell.now();
  cell.change([&](UpdateStatus& status) {
    if (is_busy(status.phase)) return false;
    status.phase = UpdatePhase::up_to_date;
    status.version.reset();
    status.notes.reset();
    status.date.reset();
    status.error.reset();
    status.notice.reset();
    status.rehearsed = false;
    status.checked_at = now;
    return true;
  });
}

void set_update_check_failed(UpdateStatusCell& cell, const std::string& message) {
  const std::uint64_t now = cell.now();
  cell.change([&](UpdateStatus& status) {
    if (is_busy(status.phase)) return false;
    status.phase = failed_phase(status);
    status.error = message;
    status.checked_at = now;
    return true;
  });
}

void set_update_downloading(UpdateStatusCell& cell) {
  set(cell, [](UpdateStatus& status) {
    status.phase = UpdatePhase::downloading;
    status.cancelling = false;
    status.error.reset();
    status.notice.reset();
    status.received = 0;
    status.total.reset();
    status.rehearsed = false;
  });
}

void set_update_install_failed(UpdateStatusCell& cell, const std::string& message) {
  set(cell, [&](UpdateStatus& status) {
    status.phase = failed_phase(status);
    status.error = message;
    status.received.reset();
    status.total.reset();
  });
}

void set_update_confirming(UpdateStatusCell& cell) {
  set(cell, [](UpdateStatus& status) { status.phase = UpdatePhase::confirming; });
}

void set_update_saving(UpdateStatusCell& cell) {
  set(cell, [](UpdateStatus& status) { status.phase = UpdatePhase::saving; });
}

void set_update_cancelled(UpdateStatusCell& cell) {
  set(cell, [](UpdateStatus& status) {
    status.phase = UpdatePhase::available;
    status.cancelling = false;
    status.error.reset();
    status.notice = kUpdateCancelledNotice;
    status.received.reset();
    status.total.reset();
  });
}

void set_update_refused(UpdateStatusCell& cell, const std::string& message) {
  set(cell, [&](UpdateStatus& status) {
    status.phase = UpdatePhase::available;
    status.cancelling = false;
    status.error = message;
    status.notice.reset();
    status.received.reset();
    status.total.reset();
  });
}

void set_update_rehearsed(UpdateStatusCell& cell) {
  set(cell, [](UpdateStatus& status) {
    status.phase = UpdatePhase::available;
    status.cancelling = false;
    status.error.reset();
    status.notice.reset();
    status.rehearsed = true;
  });
}

}  // namespace quorin::updates
