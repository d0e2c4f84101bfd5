/*
 * Carries an update from the feed check to the start of the installer. install_update claims the
 * busy flag, then runs three stages: install_pending_update checks the feed again and downloads,
 * confirm_and_close_room makes sure no unsaved work is lost and closes the room, and the seam's
 * hand_over starts the installer. A stage that fails returns its sentence and stops the ones after
 * it. The shared status cell carries progress out and the cancel request in.
 */
#include "updates/update_install.h"

#include <utility>
#include <variant>

namespace quorin::updates {
namespace {

// Joins several lambdas into one callable, so std::visit picks the one whose parameter matches the
// alternative held. The using line makes all their call operators compete in one overload set.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Result<void, std::string> cancelled(UpdateStatusCell& status) {
  set_update_cancelled(status);
  return unexpected(update_cancelled_message());
}

// The status takes the message first, because the return moves it away.
Result<void, std::string> refused(UpdateStatusCell& status, std::string message) {
  set_update_refused(status, message);
  return unexpected(std::move(message));
}

// An empty success means the work is clean and the caller may go on. Unsaved work and a refused
// probe both record a refusal, each with its own sentence.
Result<void, std::string> refuse_if_unsaved_work(UpdateStatusCell& status,
                                                 const InstallSeam& seam) {
  JobOutcome<TabWork> probed = seam.probe();
  if (!probed) return unexpected(std::move(probed).error());
  return std::visit(Overloaded{
                        [](const tab_work::Clean&) -> Result<void, std::string> { return {}; },
                        [&](const tab_work::Unsaved&) -> Result<void, std::string> {
                          return refused(status, kUnsavedWorkRefusal);
                        },
                        [&](const tab_work::Refused& refusal) -> Result<void, std::string> {
                          return refused(status,
                                         "Quorin was not updated: " + refusal.message +
                                             " Open Quorin in its tab and let it load, then update "
                                             "again.");
                        },
                    },
                    *probed);
}

Result<void, std::string> close_the_room(UpdateStatusCell& status, const InstallSeam& seam) {
  JobOutcome<RoomClosed> closed = seam.close_room();
  if (!closed) return unexpected(std::move(closed).error());
  // Only Failed stops the update; any other alternative counts as a room that is out of the way.
  if (const auto* failed = std::get_if<room_closed::Failed>(&*closed)) {
    return refused(status, "Quorin was not updated: " + failed->message +
                               " Check the room, then update again.");
  }
  return {};
}

}  // namespace

std::string update_cancelled_message() {
  return kUpdateCancelledNotice;
}

std::string installer_start_failed_message(const UpdaterError& error) {
  return "The installer could not be started: " + error.text + ". Quorin was not changed.";
}

DownloadOutcome download_installer(UpdateStatusCell& status, const UpdateClient& updater,
                                   const OfferedRelease& release, ProgressThrottle::Clock clock) {
  ProgressThrottle throttle(std::move(clock));
  DownloadHooks hooks;
  hooks.on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    // The throttle counts each piece, but the status is written only when add says so. The figure
    // written is the running total, not the size of this piece.
    if (throttle.add(length)) set_update_received(status, throttle.received(), total);
  };
  hooks.cancelled = [&] { return update_cancelling(status); };
  return updater.download(release, hooks);
}

Result<PreparedUpdate, std::string> install_pending_update(
    UpdateStatusCell& status, const UpdaterSetup& setup,
    const std::optional<std::string>& version) {
  set_update_downloading(status);
  // The feed is asked again, so the release installed is the one offered now, not one remembered
  // from an earlier check.
  auto checked = check_feed(setup);
  if (!checked) {
    const std::string message = update_error_message(checked.error());
    set_update_install_failed(status, message);
    return unexpected(message);
  }
  if (!checked->release) {
    set_update_nothing_to_install(status);
    return unexpected(std::string(kNothingToInstall));
  }
  OfferedRelease release = std::move(*checked->release);
  // The texts are compared as they stand. If the caller agreed to 1.4.0 and the feed now offers
  // 1.5.0, nothing is downloaded and the new release is put up for a fresh decision. Without a
  // version whatever is offered is accepted.
  if (version && *version != release.version) {
    const std::string message = "Quorin " + release.version + " is now offered instead of " +
                                *version + ". Look at the summary, then choose Update and restart.";
    set_update_offered(status, status_release(release), message);
    return unexpected(message);
  }
  set_update_release(status, release.version, release.notes);
  DownloadOutcome downloaded = download_installer(status, *checked->updater, release);
  switch (downloaded.end) {
    case DownloadEnd::cancelled:
      set_update_cancelled(status);
      return unexpected(update_cancelled_message());
    case DownloadEnd::failed: {
      const std::string message = update_error_message(*downloaded.error);
      set_update_install_failed(status, message);
      return unexpected(message);
    }
    case DownloadEnd::downloaded:
      break;
  }
  // The size is read before the installer is moved into the result below.
  set_update_downloaded(status, downloaded.installer->size);
  return PreparedUpdate{std::move(*checked->updater), std::move(release),
                        std::move(*downloaded.installer)};
}

// The order matters. Work is probed before the room is closed, so a refusal leaves the room
// running, and again afterwards, because work may have appeared while it closed. Cancelling is
// looked at between the steps, and set_update_installing is the last point where it can win: when
// that returns false the attempt ends as cancelled.
Result<void, std::string> confirm_and_close_room(UpdateStatusCell& status,
                                                 const InstallSeam& seam) {
  set_update_confirming(status);
  QUORIN_TRY_VOID(refuse_if_unsaved_work(status, seam));
  if (update_cancelling(status)) return cancelled(status);
  set_update_saving(status);
  QUORIN_TRY_VOID(close_the_room(status, seam));
  if (update_cancelling(status)) return cancelled(status);
  set_update_confirming(status);
  QUORIN_TRY_VOID(refuse_if_unsaved_work(status, seam));
  if (!set_update_installing(status)) return cancelled(status);
  return {};
}

Result<UpdateStatus, std::string> install_update(UpdateStatusCell& status, InstallFlags flags,
                                                 const UpdaterSetup& setup, const InstallSeam& seam,
                                                 const std::optional<std::string>& version) {
  // exchange returns the old value, so of two callers only the first sees false. The second leaves
  // here and does not clear a flag it never owned.
  if (flags.update_busy.exchange(true)) return unexpected(std::string(kUpdateInProgress));
  // The attempt runs inside a lambda so that its early returns, including those of the QUORIN_TRY
  // macros, all reach the line that clears update_busy.
  const Result<void, std::string> attempt = [&]() -> Result<void, std::string> {
    PreparedUpdate prepared = QUORIN_TRY(install_pending_update(status, setup, version));
    QUORIN_TRY_VOID(confirm_and_close_room(status, seam));
    if (!flags.install_updates) {
      set_update_rehearsed(status);
      return {};  // the installer is dropped with `prepared`
    }
    // A quit already under way keeps its claim: only this flow's own claim is given back.
    const bool claimed = !flags.quitting.exchange(true);
    // quitting must be set before this call, since the exit that follows a started installer is
    // let through while it is set. Getting an error back means the installer did not start and the
    // application lives on.
    const UpdaterError error = seam.hand_over(prepared.updater, prepared.installer);
    if (claimed) flags.quitting.exchange(false);
    const Result<void, std::string> answer = refused(status, installer_start_failed_message(error));
    // Called only after the flag is given back and the refusal recorded, and not at all when
    // another quit holds the claim.
    if (claimed && seam.claim_returned) seam.claim_returned();
    return answer;
  }();
  flags.update_busy.exchange(false);
  if (!attempt) return unexpected(attempt.error());
  return update_status_snapshot(status);
}

}  // namespace quorin::updates
