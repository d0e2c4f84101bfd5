// Installing an update: the guarded steps from the second feed check to the hand-over, each
// recorded in the update status. The blocking steps (the unsaved-work probe, closing the room,
// the hand-over) come in through a seam that the shell fills with its jobs and tests with fakes.
// Runs on one task's thread; no lock is held across a step.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quorin/platform/result.h"
#include "updates/update_check.h"
#include "updates/update_status_cell.h"
#include "updates/updater/progress_throttle.h"
#include "updates/updater/update_client.h"

namespace quorin::updates {

inline constexpr char kNothingToInstall[] = "Quorin is up to date; there is nothing to install.";
inline constexpr char kUnsavedWorkRefusal[] =
    "Quorin was not updated: the Quorin tab holds unsaved work (an unsent message, or edits still "
    "saving). Send or save it, or discard it, then update again.";

// A blocking job's value, or the runtime's description of its failure.
template <class T>
using JobOutcome = Result<T, std::string>;

// What the website tab answered about work that leaving its page would lose.
namespace tab_work {
struct Clean {
  friend bool operator==(const Clean&, const Clean&) = default;
};
struct Unsaved {
  friend bool operator==(const Unsaved&, const Unsaved&) = default;
};
// The question stayed unanswered; the message says why.
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace tab_work

using TabWork = std::variant<tab_work::Clean, tab_work::Unsaved, tab_work::Refused>;

// How the room closed: the game saved, the room was stopped (idle, or nothing to save), or it
// could not be closed and the message says why.
namespace room_closed {
struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace room_closed

using RoomClosed = std::variant<room_closed::Stopped, room_closed::Saved, room_closed::Failed>;

struct InstallSeam {
  // The unsaved-work job, awaited.
  std::function<JobOutcome<TabWork>()> probe;
  // The room-closing job (15 seconds), awaited.
  std::function<JobOutcome<RoomClosed>()> close_room;
  // The updater service's install: starts the installer and ends the process, so it comes back
  // only with the reason the installer could not be started.
  std::function<UpdaterError(const UpdateClient& updater, VerifiedInstaller& installer)> hand_over;
  // Told once the hand-over has given its claim of `quitting` back, the installer not started:
  // a quit that found the claim meanwhile runs then. May be empty.
  std::function<void()> claim_returned;
};

// A verified installer and what it was fetched with, kept until it is started or dropped.
struct PreparedUpdate {
  UpdateClient updater;
  OfferedRelease release;
  VerifiedInstaller installer;
};

// "Update cancelled. Nothing was changed; Quorin keeps running as it is."
std::string update_cancelled_message();
// "The installer could not be started: {}. Quorin was not changed."
std::string installer_start_failed_message(const UpdaterError& error);

// The installer download raced against the cancel request: progress through
// set_update_received at most every 200 ms on `clock`, `cancelling` read at most 100 ms apart.
DownloadOutcome download_installer(
    UpdateStatusCell& status, const UpdateClient& updater, const OfferedRelease& release,
    ProgressThrottle::Clock clock = [] { return std::chrono::steady_clock::now(); });

// Phase downloading, the second feed check, the version asked for (none: whatever is offered),
// and the download; every failure is recorded before it is answered.
Result<PreparedUpdate, std::string> install_pending_update(
    UpdateStatusCell& status, const UpdaterSetup& setup, const std::optional<std::string>& version);

// Confirming, the first probe, saving and the room closed, confirming and the second probe, then
// installing, with the cancel points between them. Shared by the install and the rehearsal of
// automation.
Result<void, std::string> confirm_and_close_room(UpdateStatusCell& status, const InstallSeam& seam);

struct InstallFlags {
  std::atomic<bool>& update_busy;
  std::atomic<bool>& quitting;
  bool install_updates = true;  // false: stop after verification, as a rehearsal
};

// The whole install of the command: answers the status copied after the busy flag was cleared,
// or the message that ended the attempt.
Result<UpdateStatus, std::string> install_update(UpdateStatusCell& status, InstallFlags flags,
                                                 const UpdaterSetup& setup, const InstallSeam& seam,
                                                 const std::optional<std::string>& version);

}  // namespace quorin::updates
