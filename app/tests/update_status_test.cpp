/*
 * Checks the update status as a record that only its setters change. A setter runs on a cell,
 * which changes the record, stamps the time from its clock where needed and publishes a copy. The
 * first tests fix the JSON form of the record. Two tables then drive the setters: one gives the
 * whole record after a move, the other runs each move from each listed phase to show where it
 * takes effect. Both use a Recorder to compare what was published with what the cell holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "updates/update_settings.h"
#include "updates/update_status_cell.h"

namespace quorin::updates {
namespace {

// What the Recorder's clock reads unless a test gives another, so a checkedAt of 1700000000 in a
// row means that the setter stamped the time.
constexpr std::uint64_t kNow = 1'700'000'000;

// Every field holds a value of its own, so that a setter's changes and what it keeps both show.
UpdateStatus full_status(UpdatePhase phase = UpdatePhase::available) {
  UpdateStatus status;
  status.phase = phase;
  status.edition = "beta";
  status.configured = true;
  status.fixture = true;
  status.current = "0.2.0";
  status.version = "0.3.0";
  status.notes = "notes";
  status.date = "1690000000";
  status.error = "an old error";
  status.notice = "an old notice";
  // Set here so that a setter that lowers the flag can be told from one that leaves it alone.
  status.cancelling = true;
  status.received = 10;
  status.total = 20;
  // Far from kNow, so a kept time and a new stamp cannot be confused.
  status.checked_at = 5;
  status.rehearsed = true;
  return status;
}

// A cell over `initial` whose published copies are kept.
struct Recorder {
  // Needs no lock, as each test here sets the status from its own thread. It stands before the
  // cell because the cell's callback writes to it.
  std::vector<UpdateStatus> published;
  UpdateStatusCell cell;

  // The callback holds this object's address, so a Recorder must not be copied or moved after it
  // is built.
  explicit Recorder(
      UpdateStatus initial, games::UnixClock clock = [] { return static_cast<std::int64_t>(kNow); })
      : cell(
            std::move(initial), [this](const UpdateStatus& copy) { published.push_back(copy); },
            std::move(clock)) {}
};

TEST(UpdateStatusJson, StartUpRecordInDeclaredOrder) {
  // A feed without a certificate, so the record says configured but not fixture.
  auto made =
      new_update_settings(check_update_address("https://quorin.example/latest.json").value(),
                          std::nullopt, "stable", "0.2.0");
  // The text is compared as a whole, which fixes the order of the keys and shows that empty fields
  // are written as null and not left out.
  EXPECT_EQ(update_status_json(made.status).dump(),
            R"({"phase":"idle","edition":"stable","configured":true,"fixture":false,)"
            R"("current":"0.2.0","version":null,"notes":null,"date":null,"error":null,)"
            R"("notice":null,"cancelling":false,"received":null,"total":null,)"
            R"("checkedAt":null,"rehearsed":false})");
}

TEST(UpdateStatusJson, SnapshotValueHasTheSameKeysSorted) {
  const UpdateStatus status = full_status(UpdatePhase::up_to_date);
  // Plain nlohmann::json sorts its keys, so this text is alphabetical, while the record above
  // keeps its declared order.
  const nlohmann::json value = update_status_value(status);
  EXPECT_EQ(value.dump(),
            R"({"cancelling":true,"checkedAt":5,"configured":true,"current":"0.2.0",)"
            R"("date":"1690000000","edition":"beta","error":"an old error","fixture":true,)"
            R"("notes":"notes","notice":"an old notice","phase":"up-to-date","received":10,)"
            R"("rehearsed":true,"total":20,"version":"0.3.0"})");
  // Putting the ordered form into a sorted value must give the same thing, so the two forms cannot
  // drift apart in a key or a value.
  EXPECT_EQ(nlohmann::json(update_status_json(status)), value);
}

TEST(UpdateStatusJson, PhaseNames) {
  // The page reads these exact names; up_to_date is the one whose name is written with hyphens in
  // place of underscores.
  const std::vector<std::pair<UpdatePhase, std::string>> names = {
      {UpdatePhase::idle, "idle"},
      {UpdatePhase::checking, "checking"},
      {UpdatePhase::up_to_date, "up-to-date"},
      {UpdatePhase::available, "available"},
      {UpdatePhase::downloading, "downloading"},
      {UpdatePhase::confirming, "confirming"},
      {UpdatePhase::saving, "saving"},
      {UpdatePhase::installing, "installing"},
      {UpdatePhase::failed, "failed"},
  };
  for (const auto& [phase, name] : names) EXPECT_EQ(update_phase_name(phase), name);
}

// Works on its own copy. A failure ends in available or failed depending on whether a version is
// known, so the failure rows need both kinds of record.
UpdateStatus without_version(UpdateStatus status) {
  status.version.reset();
  return status;
}

// For rows where the flag matters at the start: the move to installing does nothing while a cancel
// is pending, and a first cancel request must be seen to raise the flag.
UpdateStatus without_cancel(UpdateStatus status) {
  status.cancelling = false;
  return status;
}

// A setter as a row calls it, with the answer of those that give one.
struct Move {
  // Takes a function or a lambda, so a row can name a setter directly or wrap one that needs more
  // arguments.
  template <class Setter>
  Move(Setter setter)  // implicit: rows name their setters
      : run([setter](UpdateStatusCell& cell) -> std::optional<bool> {
          // Chosen at compile time from the setter's return type: one that answers bool passes its
          // answer on, and another gives nullopt, which the tests take as no answer to check.
          if constexpr (std::is_same_v<std::invoke_result_t<Setter&, UpdateStatusCell&>, bool>) {
            return setter(cell);
          } else {
            setter(cell);
            return std::nullopt;
          }
        }) {}

  // Setters of different types are stored behind this one signature, so that they fit in one
  // table.
  std::function<std::optional<bool>(UpdateStatusCell&)> run;
};

// Has no notes, so a setter that takes a release must replace the old "notes" with null and not
// keep them.
const Release kRelease{"0.4.0", std::nullopt, "1700000001"};

// The record before a move, the move, and the record after it as the page reads it, without the
// four fields that never change (the move must keep them); kWhereCases holds where a move takes
// no effect. full_status() holds "0.3.0", "notes", "1690000000", "an old error", "an old notice",
// cancelling, 10 of 20, checkedAt 5 and rehearsed.
struct MoveCase {
  // Also becomes part of the test's name, so it must be unique in its table and use only letters,
  // digits and underscores.
  const char* name;
  UpdateStatus before;
  Move move;
  // Parsed before it is compared, so spacing and the order of the keys do not matter, but a
  // missing or extra key fails.
  const char* after;
};

// Read a row by its differences from full_status(). A failed check, for example, stamps checkedAt
// with 1700000000 and keeps 10 of 20, while a failed install keeps checkedAt 5 and clears both
// numbers. Starting a download clears error, notice, cancelling and rehearsed, so nothing of an
// earlier attempt shows in the new one.
const MoveCase kMoveCases[] = {
    // An install's progress, the other version offered, the release it takes.
    {"received", full_status(UpdatePhase::downloading),
     [](UpdateStatusCell& c) { set_update_received(c, 7, std::nullopt); },
     R"({"phase": "downloading", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 7, "total": null, "checkedAt": 5, "rehearsed": true})"},
    {"offered", full_status(UpdatePhase::downloading),
     [](UpdateStatusCell& c) { set_update_offered(c, kRelease, "Another version."); },
     R"({"phase": "available", "version": "0.4.0", "notes": null, "date": "1700000001",
         "error": "an old error", "notice": "Another version.", "cancelling": true,
         "received": null, "total": null, "checkedAt": 1700000000, "rehearsed": true})"},
    {"release", full_status(UpdatePhase::downloading),
     [](UpdateStatusCell& c) { set_update_release(c, "0.5.0", std::string("new notes")); },
     R"({"phase": "downloading", "version": "0.5.0", "notes": "new notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    {"downloaded", full_status(UpdatePhase::downloading),
     [](UpdateStatusCell& c) { set_update_downloaded(c, 99); },
     R"({"phase": "downloading", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 99, "total": 99, "checkedAt": 5, "rehearsed": true})"},
    {"nothing_to_install", full_status(UpdatePhase::downloading), set_update_nothing_to_install,
     R"({"phase": "up-to-date", "version": null, "notes": null, "date": null,
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": null, "total": null, "checkedAt": 1700000000, "rehearsed": true})"},
    // A check and its three ends.
    {"checking", full_status(UpdatePhase::failed), begin_update_check,
     R"({"phase": "checking", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    {"available", full_status(UpdatePhase::checking),
     [](UpdateStatusCell& c) { set_update_available(c, kRelease); },
     R"({"phase": "available", "version": "0.4.0", "notes": null, "date": "1700000001",
         "error": null, "notice": null, "cancelling": true,
         "received": null, "total": null, "checkedAt": 1700000000, "rehearsed": false})"},
    {"up_to_date", full_status(UpdatePhase::checking), set_update_up_to_date,
     R"({"phase": "up-to-date", "version": null, "notes": null, "date": null,
         "error": null, "notice": null, "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 1700000000, "rehearsed": false})"},
    {"check_failed_with_version", full_status(UpdatePhase::checking),
     [](UpdateStatusCell& c) { set_update_check_failed(c, "No feed."); },
     R"({"phase": "available", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "No feed.", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 1700000000, "rehearsed": true})"},
    {"check_failed_without_version", without_version(full_status(UpdatePhase::checking)),
     [](UpdateStatusCell& c) { set_update_check_failed(c, "Offline."); },
     R"({"phase": "failed", "version": null, "notes": "notes", "date": "1690000000",
         "error": "Offline.", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 1700000000, "rehearsed": true})"},
    // An install's steps and its ends.
    {"downloading", full_status(UpdatePhase::available), set_update_downloading,
     R"({"phase": "downloading", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": null, "notice": null, "cancelling": false,
         "received": 0, "total": null, "checkedAt": 5, "rehearsed": false})"},
    {"install_failed_with_version", full_status(UpdatePhase::downloading),
     [](UpdateStatusCell& c) { set_update_install_failed(c, "Broken."); },
     R"({"phase": "available", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "Broken.", "notice": "an old notice", "cancelling": true,
         "received": null, "total": null, "checkedAt": 5, "rehearsed": true})"},
    {"install_failed_without_version", without_version(full_status(UpdatePhase::checking)),
     [](UpdateStatusCell& c) { set_update_install_failed(c, "Offline."); },
     R"({"phase": "failed", "version": null, "notes": "notes", "date": "1690000000",
         "error": "Offline.", "notice": "an old notice", "cancelling": true,
         "received": null, "total": null, "checkedAt": 5, "rehearsed": true})"},
    {"confirming", full_status(UpdatePhase::downloading), set_update_confirming,
     R"({"phase": "confirming", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    {"saving", full_status(UpdatePhase::confirming), set_update_saving,
     R"({"phase": "saving", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    {"cancelled", full_status(UpdatePhase::saving), set_update_cancelled,
     R"({"phase": "available", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": null,
         "notice": "Update cancelled. Nothing was changed; Quorin keeps running as it is.",
         "cancelling": false,
         "received": null, "total": null, "checkedAt": 5, "rehearsed": true})"},
    {"refused", full_status(UpdatePhase::confirming),
     [](UpdateStatusCell& c) { set_update_refused(c, "Unsaved work."); },
     R"({"phase": "available", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "Unsaved work.", "notice": null, "cancelling": false,
         "received": null, "total": null, "checkedAt": 5, "rehearsed": true})"},
    {"rehearsed", full_status(UpdatePhase::installing), set_update_rehearsed,
     R"({"phase": "available", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": null, "notice": null, "cancelling": false,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    // A cancel request, and a second one, which answers and publishes again.
    {"cancel_while_downloading", without_cancel(full_status(UpdatePhase::downloading)),
     request_update_cancel,
     R"({"phase": "downloading", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    {"cancel_again_while_downloading", full_status(UpdatePhase::downloading), request_update_cancel,
     R"({"phase": "downloading", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": true,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
    // The hand-over to the installer.
    {"installing_from_downloading", without_cancel(full_status(UpdatePhase::downloading)),
     set_update_installing,
     R"({"phase": "installing", "version": "0.3.0", "notes": "notes", "date": "1690000000",
         "error": "an old error", "notice": "an old notice", "cancelling": false,
         "received": 10, "total": 20, "checkedAt": 5, "rehearsed": true})"},
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(UpdateMove, GivesItsRecordAndPublishesItOnce) {
  const MoveCase& c = GetParam();
  // Starts from the row's record, with nothing published yet; building the cell does not count as
  // a change.
  Recorder recorder(c.before);
  const std::optional<bool> answer = c.move.run(recorder.cell);
  const UpdateStatus after = recorder.cell.snapshot();
  // A setter without an answer passes here; one that answers must say true, as each row starts in
  // a phase where its move works.
  EXPECT_TRUE(answer.value_or(true)) << "answered false";
  nlohmann::json expected = nlohmann::json::parse(c.after);
  const nlohmann::json before = update_status_value(c.before);
  for (const char* kept : {"edition", "configured", "fixture", "current"}) {
    // Taken from the record before the move, so a setter that changed one of these four would fail
    // although the rows do not list them.
    expected[kept] = before[kept];
  }
  EXPECT_EQ(update_status_value(after), expected);
  // The flag can also be read by itself, and that reading must agree with the record.
  EXPECT_EQ(update_cancelling(recorder.cell), after.cancelling);
  // Exactly one copy for each move: none would leave the page behind, and two would show it a
  // half-made change.
  ASSERT_EQ(recorder.published.size(), 1u);
  // The copy must be the finished record, so publishing comes after the last field is set.
  EXPECT_EQ(recorder.published.front(), after);
}

// Names each test after its row instead of its index, so a failure points at the row.
INSTANTIATE_TEST_SUITE_P(Moves, UpdateMove, ::testing::ValuesIn(kMoveCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The where test walks this list. A new phase has to be added here, and to one of the two lists
// below if a check or a cancel is allowed in it.
const std::vector<UpdatePhase> kEveryPhase = {
    UpdatePhase::idle,      UpdatePhase::checking,    UpdatePhase::up_to_date,
    UpdatePhase::available, UpdatePhase::downloading, UpdatePhase::confirming,
    UpdatePhase::saving,    UpdatePhase::installing,  UpdatePhase::failed,
};
// The phases in which a check may begin or end. Installing is in neither this list nor the next: a
// check must not disturb it, and a cancel comes too late.
const std::vector<UpdatePhase> kNotBusy = {UpdatePhase::idle, UpdatePhase::checking,
                                           UpdatePhase::up_to_date, UpdatePhase::available,
                                           UpdatePhase::failed};
// The steps before the hand-over. The move to installing is allowed from these same phases, so it
// and a cancel compete, and whichever comes first wins.
const std::vector<UpdatePhase> kCancellable = {UpdatePhase::downloading, UpdatePhase::confirming,
                                               UpdatePhase::saving};

// The phases in which a move takes effect, from a record with every field set and a cancel
// pending or not, and the phase and the cancel flag it leaves behind there (no phase: the phase
// stays). In every other phase it answers false, changes nothing and publishes nothing.
struct WhereCase {
  const char* name;
  Move move;
  // An empty list means that the move takes effect nowhere, and then the two expected results
  // below are not read.
  std::vector<UpdatePhase> takes_effect_in;
  std::optional<UpdatePhase> phase_after;
  // Compared only in the phases where the move takes effect; elsewhere the whole record must be
  // unchanged.
  bool cancelling_after = false;
  // The flag the record starts with, in place of the true that full_status() sets.
  bool cancel_pending = false;
};

// The two installing rows belong together: with no cancel pending the move works in three phases,
// and with one pending it works in none. This is what stops an installer from starting after a
// cancel was accepted.
const WhereCase kWhereCases[] = {
    {"cancel", request_update_cancel, kCancellable, std::nullopt, true},
    {"cancel_again", request_update_cancel, kCancellable, std::nullopt, true, true},
    {"installing", set_update_installing, kCancellable, UpdatePhase::installing},
    {"installing_with_a_cancel_pending", set_update_installing, {}, std::nullopt, true, true},
    // A check, and its ends: none of them moves a busy install out of its phase. A failed one
    // stays "available", as a version is known.
    {"checking", begin_update_check, kNotBusy, UpdatePhase::checking},
    {"available", [](UpdateStatusCell& c) { set_update_available(c, kRelease); }, kNotBusy,
     UpdatePhase::available},
    {"up_to_date", set_update_up_to_date, kNotBusy, UpdatePhase::up_to_date},
    {"check_failed", [](UpdateStatusCell& c) { set_update_check_failed(c, "Offline."); }, kNotBusy,
     UpdatePhase::available},
    // An install's steps do not look at the phase they leave.
    {"received", [](UpdateStatusCell& c) { set_update_received(c, 7, 8); }, kEveryPhase,
     std::nullopt},
    {"offered", [](UpdateStatusCell& c) { set_update_offered(c, kRelease, "Another."); },
     kEveryPhase, UpdatePhase::available},
    {"release", [](UpdateStatusCell& c) { set_update_release(c, "0.5.0", std::nullopt); },
     kEveryPhase, std::nullopt},
    {"downloaded", [](UpdateStatusCell& c) { set_update_downloaded(c, 99); }, kEveryPhase,
     std::nullopt},
    {"nothing_to_install", set_update_nothing_to_install, kEveryPhase, UpdatePhase::up_to_date},
    {"downloading", set_update_downloading, kEveryPhase, UpdatePhase::downloading},
    {"install_failed", [](UpdateStatusCell& c) { set_update_install_failed(c, "Broken."); },
     kEveryPhase, UpdatePhase::available},
    {"confirming", set_update_confirming, kEveryPhase, UpdatePhase::confirming},
    {"saving", set_update_saving, kEveryPhase, UpdatePhase::saving},
    {"cancelled", set_update_cancelled, kEveryPhase, UpdatePhase::available},
    {"refused", [](UpdateStatusCell& c) { set_update_refused(c, "Unsaved work."); }, kEveryPhase,
     UpdatePhase::available},
    {"rehearsed", set_update_rehearsed, kEveryPhase, UpdatePhase::available},
};

void PrintTo(const WhereCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateMoveWhere : public ::testing::TestWithParam<WhereCase> {};

TEST_P(UpdateMoveWhere, TakesEffectOnlyInItsPhases) {
  const WhereCase& c = GetParam();
  // Each phase gets a new record and a new cell, so a move in one phase cannot influence the next.
  for (const UpdatePhase phase : kEveryPhase) {
    SCOPED_TRACE(std::string(update_phase_name(phase)));
    UpdateStatus before = full_status(phase);
    before.cancelling = c.cancel_pending;
    Recorder recorder(before);
    const std::optional<bool> answer = c.move.run(recorder.cell);
    const UpdateStatus after = recorder.cell.snapshot();
    if (std::find(c.takes_effect_in.begin(), c.takes_effect_in.end(), phase) ==
        c.takes_effect_in.end()) {
      // A setter without an answer counts as false here and passes, so for it only the unchanged
      // record and the empty list prove anything.
      EXPECT_FALSE(answer.value_or(false)) << "answered true";
      EXPECT_EQ(after, before);
      // A refused move must also be silent, or the page would get an event with nothing new in it.
      EXPECT_TRUE(recorder.published.empty());
      continue;
    }
    EXPECT_TRUE(answer.value_or(true)) << "answered false";
    // Without a phase in the row, the one it started from must remain: a cancel in saving leaves
    // saving.
    EXPECT_EQ(after.phase, c.phase_after.value_or(phase));
    EXPECT_EQ(after.cancelling, c.cancelling_after);
    // The separate reading of the flag is what a running step can ask, so it must follow each move
    // as the record does.
    EXPECT_EQ(update_cancelling(recorder.cell), c.cancelling_after);
    ASSERT_EQ(recorder.published.size(), 1u);
    EXPECT_EQ(recorder.published.front(), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, UpdateMoveWhere, ::testing::ValuesIn(kWhereCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UpdateSetterClock, BeforeNineteenSeventyStampsZero) {
  // The clock reads one day before 1970, a negative number of seconds. The stamp must become 0 and
  // not a negative or wrapped value.
  Recorder recorder(full_status(), [] { return std::int64_t{-86'400}; });
  set_update_up_to_date(recorder.cell);
  EXPECT_EQ(recorder.cell.snapshot().checked_at, 0u);
}

}  // namespace
}  // namespace quorin::updates
