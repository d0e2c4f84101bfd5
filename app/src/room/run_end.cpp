/*
 * Decides what a finished run is reported as. judge_run_end goes through the facts in a fixed
 * order and returns at the first match, so the order of the tests is the rule itself. It changes
 * no state; the save is examined only through the check_save callback, and only for an exited
 * player.
 */
#include "room/run_end.h"

namespace quorin::room {

RoomOutcome judge_run_end(const RunEnd& end, const SaveCheck& check_save) {
  const auto failed = [&](std::string message) {
    RoomOutcome outcome = failed_outcome(std::move(message));
    outcome.version = end.version;
    return outcome;
  };
  // This comes before the flags: a player that wrote "exited" has its save checked even if stop or
  // save_timed_out is also set.
  if (end.status && end.status->state == "exited") {
    const auto saved = check_save(*end.status);
    if (!saved) {
      RoomOutcome outcome = failed("The room closed, but " + saved.error() +
                                   ". Your previous save is kept; play again to continue.");
      outcome.unsaved = true;
      return outcome;
    }
    RoomOutcome outcome;
    outcome.outcome = OutcomeKind::saved;
    outcome.position = end.status->position;
    outcome.version = end.version;
    outcome.account = end.account;
    return outcome;
  }
  if (end.save_timed_out) {
    return failed(
        "The room did not save in time and was closed. Your last save is kept; play again to "
        "continue.");
  }
  // Tested after save_timed_out, so a close that ran out of time is reported as failed and not as
  // stopped.
  if (end.stop) return stopped_outcome(end.version);
  if (end.open_timed_out) return failed("The room did not open inside Quorin in time. Try again.");
  // "Did not start" only for a player that never wrote its status: one that played and then
  // lost its file ended unexpectedly.
  if (!end.status && !end.status_seen) {
    RoomOutcome outcome = failed("The room did not start (exit " + exit_code_text(end.exit_code) +
                                 "). Return to the previous version to keep playing.");
    outcome.use_previous = true;
    return outcome;
  }
  return failed("The room closed unexpectedly. Your last save is kept; play again to continue.");
}

std::string exit_code_text(std::optional<std::uint32_t> exit_code) {
  if (!exit_code) return "unknown";
  // For example 0xC0000005, unsigned 3221225477, is written as -1073741819.
  return std::to_string(static_cast<std::int32_t>(*exit_code));
}

bool reports_ready(const games::Status& status) {
  return status.state == "ready" || status.frames != 0;
}

}  // namespace quorin::room
