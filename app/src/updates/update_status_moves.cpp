#include "updates/update_status_moves.h"

#include <cstddef>

namespace quorin::updates {
namespace {

// Where a move takes effect; anywhere else it leaves the record as it is.
enum class TakesEffect : std::uint8_t {
  in_any_phase,
  // A check's steps: a check that ends mid-install must not move the install out of its phase.
  unless_busy,
  while_cancellable,
  // Only an install nobody cancelled may hand over to the installer.
  while_cancellable_and_no_cancel_pending,
};

struct PhaseAfter {
  enum class How : std::uint8_t { stays, becomes, failed_unless_known };
  How how = How::stays;
  UpdatePhase phase = UpdatePhase::idle;
};

constexpr PhaseAfter to(UpdatePhase phase) {
  return {PhaseAfter::How::becomes, phase};
}
// A failure leaves the phase at "available" while a version is known.
constexpr PhaseAfter failed_unless_known{PhaseAfter::How::failed_unless_known};

// What a move does to a field. set: the event's value, or true for a flag.
enum class Field : std::uint8_t { keep, clear, set };

// One row per event. A field the row does not name keeps its value.
struct Move {
  UpdateEventKind event;
  TakesEffect takes_effect = TakesEffect::in_any_phase;
  PhaseAfter phase = {};
  Field release = Field::keep;  // version and notes
  Field date = Field::keep;
  Field error = Field::keep;     // set: the event's message
  Field notice = Field::keep;    // set: the event's message
  Field progress = Field::keep;  // received and total
  Field cancelling = Field::keep;
  Field rehearsed = Field::keep;
  Field checked_at = Field::keep;  // set: the event's now
};

using E = UpdateEventKind;
using P = UpdatePhase;
using enum Field;
using enum TakesEffect;

// In the order of UpdateEventKind.
constexpr Move kMoves[] = {
    {.event = E::cancel_requested, .takes_effect = while_cancellable, .cancelling = set},
    {.event = E::installing,
     .takes_effect = while_cancellable_and_no_cancel_pending,
     .phase = to(P::installing)},
    {.event = E::received, .progress = set},
    // Another version than the one asked for.
    {.event = E::offered,
     .phase = to(P::available),
     .release = set,
     .date = set,
     .notice = set,
     .progress = clear,
     .checked_at = set},
    // The date stays as the check left it.
    {.event = E::release, .release = set},
    {.event = E::downloaded, .progress = set},
    {.event = E::nothing_to_install,
     .phase = to(P::up_to_date),
     .release = clear,
     .date = clear,
     .progress = clear,
     .checked_at = set},
    {.event = E::checking, .takes_effect = unless_busy, .phase = to(P::checking)},
    {.event = E::available,
     .takes_effect = unless_busy,
     .phase = to(P::available),
     .release = set,
     .date = set,
     .error = clear,
     .notice = clear,
     .progress = clear,
     .rehearsed = clear,
     .checked_at = set},
    // The progress of an earlier install stays.
    {.event = E::up_to_date,
     .takes_effect = unless_busy,
     .phase = to(P::up_to_date),
     .release = clear,
     .date = clear,
     .error = clear,
     .notice = clear,
     .rehearsed = clear,
     .checked_at = set},
    // The notice stays next to the new error, as it does for install_failed.
    {.event = E::check_failed,
     .takes_effect = unless_busy,
     .phase = failed_unless_known,
     .error = set,
     .checked_at = set},
    // A new install starts at 0 bytes of an unknown size, with no cancel pending.
    {.event = E::downloading,
     .phase = to(P::downloading),
     .error = clear,
     .notice = clear,
     .progress = set,
     .cancelling = clear,
     .rehearsed = clear},
    {.event = E::install_failed, .phase = failed_unless_known, .error = set, .progress = clear},
    {.event = E::confirming, .phase = to(P::confirming)},
    {.event = E::saving, .phase = to(P::saving)},
    // The ends of an install attempt that leave the running version as it is.
    {.event = E::cancelled,
     .phase = to(P::available),
     .error = clear,
     .notice = set,
     .progress = clear,
     .cancelling = clear},
    {.event = E::refused,
     .phase = to(P::available),
     .error = set,
     .notice = clear,
     .progress = clear,
     .cancelling = clear},
    {.event = E::rehearsed,
     .phase = to(P::available),
     .error = clear,
     .notice = clear,
     .cancelling = clear,
     .rehearsed = set},
};

constexpr bool rows_in_event_order() {
  for (std::size_t i = 0; i < std::size(kMoves); ++i) {
    if (static_cast<std::size_t>(kMoves[i].event) != i) return false;
  }
  return std::size(kMoves) == static_cast<std::size_t>(E::rehearsed) + 1;
}
static_assert(rows_in_event_order(), "one row per event, in the order of UpdateEventKind");

bool takes_effect(TakesEffect where, const UpdateStatus& status) {
  switch (where) {
    case in_any_phase:
      return true;
    case unless_busy:
      return !is_busy(status.phase);
    case while_cancellable:
      return is_cancellable(status.phase);
    case while_cancellable_and_no_cancel_pending:
      return is_cancellable(status.phase) && !status.cancelling;
  }
  return false;
}

UpdatePhase phase_after(const PhaseAfter& after, const UpdateStatus& before) {
  switch (after.how) {
    case PhaseAfter::How::stays:
      return before.phase;
    case PhaseAfter::How::becomes:
      return after.phase;
    case PhaseAfter::How::failed_unless_known:
      return before.version ? P::available : P::failed;
  }
  return before.phase;
}

template <class T, class Value>
void apply(Field how, std::optional<T>& field, const Value& value) {
  if (how == clear) field.reset();
  if (how == set) field = value;
}

void apply(Field how, bool& flag) {
  if (how != keep) flag = how == set;
}

}  // namespace

std::optional<UpdateStatus> next_update_status(const UpdateStatus& status,
                                               const UpdateEvent& event) {
  const Move& move = kMoves[static_cast<std::size_t>(event.kind)];
  if (!takes_effect(move.takes_effect, status)) return std::nullopt;
  UpdateStatus next = status;
  next.phase = phase_after(move.phase, status);
  apply(move.release, next.version, event.release.version);
  apply(move.release, next.notes, event.release.notes);
  apply(move.date, next.date, event.release.date);
  apply(move.error, next.error, event.message);
  apply(move.notice, next.notice, event.message);
  apply(move.progress, next.received, event.received);
  apply(move.progress, next.total, event.total);
  apply(move.cancelling, next.cancelling);
  apply(move.rehearsed, next.rehearsed);
  apply(move.checked_at, next.checked_at, event.now);
  return next;
}

}  // namespace quorin::updates
