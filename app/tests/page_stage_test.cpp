// The stage as the page renders it from the snapshot: the status line with its tone, the
// preparing steps and every stage control, row by row of the room's phases and outcomes.
#include <gtest/gtest.h>

#include <functional>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using room::OutcomeKind;
using room::RoomOutcome;
using room::RoomPhase;

// The script reads the stage into an object, and StageView::json() builds the same shape from a
// row's expectations, so the two must keep identical keys. stage_table() compares the objects
// whole, which means each row also checks the controls that must not appear. A hidden Play, Leave
// or list of steps reads as null, to keep "hidden" apart from "shown but disabled".
constexpr char kReadStage[] = R"((() => {
  const e = (id) => document.getElementById(id);
  const shown = (id) => !e(id).hidden;
  return {
    status: e('stage-status').textContent,
    className: e('stage-status').className,
    pack: e('stage-pack').textContent,
    chip: shown('room-chip'),
    steps: e('steps').hidden ? null : Array.from(e('steps').children, (step) => step.className),
    play: shown('play') ? { enabled: !e('play').disabled, text: e('play').textContent } : null,
    signIn: shown('sign-in'),
    previous: shown('stage-previous'),
    leave: shown('leave') ? { enabled: !e('leave').disabled } : null,
  };
})())";

// The defaults describe a stage with pack 3 named, a disabled Play button and nothing else shown.
// Rows set just the differences with designated initialisers, which must follow the order of the
// fields here, so moving a field can stop the table from compiling.
struct StageView {
  std::string status{};
  std::string tone{};
  std::optional<std::string> play = "Play";  // its text while shown
  bool play_enabled = false;
  bool sign_in = false;
  bool previous = false;
  std::optional<bool> leave{};  // shown: whether enabled
  bool chip = false;
  std::vector<std::string> steps{};  // empty: not shown
  std::string pack = "Room · Room · pack 3";

  // A tone is added after the base class, so "good" gives "stage-status good" and an empty tone
  // leaves no trailing space. When play is empty, play_enabled has no effect, because the button
  // is expected as null.
  nlohmann::json json() const {
    return {
        {"status", status},
        {"className", tone.empty() ? "stage-status" : "stage-status " + tone},
        {"pack", pack},
        {"chip", chip},
        {"steps", steps.empty() ? nlohmann::json(nullptr) : nlohmann::json(steps)},
        {"play", play ? nlohmann::json{{"enabled", play_enabled}, {"text", *play}}
                      : nlohmann::json(nullptr)},
        {"signIn", sign_in},
        {"previous", previous},
        {"leave", leave ? nlohmann::json{{"enabled", *leave}} : nlohmann::json(nullptr)},
    };
  }
};

// use_previous is only ever switched on: with false, the outcome keeps whatever
// room::failed_outcome() set. sign_in is always overwritten.
RoomOutcome failed(std::string message, bool use_previous = false, bool sign_in = false) {
  RoomOutcome outcome = room::failed_outcome(std::move(message));
  if (use_previous) outcome.use_previous = true;
  outcome.sign_in = sign_in;
  return outcome;
}

struct StageCase {
  const char* name;
  std::function<void(Snapshot&)> setup;
  StageView expected;
};

// The three step entries stand for the opening phases in order: those behind are "done", the
// present one is "active" and the rest are empty. Confirming is therefore active first, checking
// second and starting third. In the later phases and when the room is closed, the list is hidden.
const StageCase kStageCases[] = {
    {"confirming",
     [](Snapshot& s) { s.room.phase = RoomPhase::confirming; },
     {.status = "Opening the room…", .play = "Opening…", .steps = {"active", "", ""}}},
    {"checking",
     [](Snapshot& s) { s.room.phase = RoomPhase::checking; },
     {.status = "Opening the room…", .play = "Opening…", .steps = {"done", "active", ""}}},
    {"starting",
     [](Snapshot& s) {
       // The phase comes before the last outcome: while the room starts, the old failure must show
       // neither its text nor its tone. Leave is already enabled at this point, unlike in the two
       // phases before.
       s.room.phase = RoomPhase::starting;
       s.room.last = failed("An earlier failure.");
     },
     {.status = "Starting the room…",
      .play = "Opening…",
      .leave = true,
      .chip = true,
      .steps = {"done", "done", "active"}}},
    {"playing over a failed last",
     [](Snapshot& s) {
       // This failure also asks for the previous version, so the row checks that an open room
       // hides that button too.
       s.room.phase = RoomPhase::playing;
       s.room.last = failed("An earlier failure.", true);
     },
     {.status = "The room is open.",
      .tone = "good",
      .play = std::nullopt,
      .leave = true,
      .chip = true}},
    {"leaving",
     [](Snapshot& s) { s.room.phase = RoomPhase::leaving; },
     {.status = "Saving the room…", .play = std::nullopt, .leave = false, .chip = true}},
    {"failed, the previous version would help",
     [](Snapshot& s) { s.room.last = failed("The pack no longer verifies.", true); },
     {.status = "The pack no longer verifies.",
      .tone = "bad",
      .play = "Play again",
      .play_enabled = true,
      .previous = true}},
    {"failed, the previous version would help but does not verify",
     [](Snapshot& s) {
       // The outcome's flag is not enough for the button. The kept pack must verify as well, so
       // with a refused one only Play again remains.
       s.room.last = failed("The pack no longer verifies.", true);
       s.previous = refused_pack(2, kBrokenPackProblem);
     },
     {.status = "The pack no longer verifies.",
      .tone = "bad",
      .play = "Play again",
      .play_enabled = true}},
    {"failed, nobody signed in",
     [](Snapshot& s) { s.room.last = failed("Sign in to Quorin first.", false, true); },
     {.status = "Sign in to Quorin first.",
      .tone = "bad",
      .play = "Play again",
      .play_enabled = true,
      .sign_in = true}},
    {"a failed last over a broken pack",
     [](Snapshot& s) {
       // The outcome's message takes the place of the pack's own problem in the status line, but
       // the refused pack still decides about Play: it reads "Play again" and is disabled. Its
       // name falls back to "Pack".
       s.room.last = failed("The room did not open inside Quorin in time. Try again.");
       s.current = refused_pack(3, kBrokenPackProblem);
     },
     {.status = "The room did not open inside Quorin in time. Try again.",
      .tone = "bad",
      .play = "Play again",
      .pack = "Room · Pack · pack 3"}},
    {"saved",
     [](Snapshot& s) {
       s.room.last = saved_outcome({1.25, 3, -2.04});
     },
     {.status = "Saved. The character stays where you left it (1.3, -2.0).",
      .tone = "good",
      .play = "Play again",
      .play_enabled = true}},
    {"stopped",
     [](Snapshot& s) { s.room.last = room::stopped_outcome(3); },
     {.status = "The room was closed.", .play = "Play again", .play_enabled = true}},
    {"a broken pack",
     [](Snapshot& s) { s.current = refused_pack(3, kBrokenPackProblem); },
     {.status =
          std::string(kBrokenPackProblem) + " Return to the previous version to keep playing.",
      .tone = "bad",
      .pack = "Room · Pack · pack 3"}},
    {"no pack",
     [](Snapshot& s) {
       // Without a current pack, the pack line shrinks to "Room" and Play stays visible but
       // disabled.
       s.current.reset();
       s.previous.reset();
     },
     {.status = "No room pack is installed yet.", .pack = "Room"}},
    {"signed out",
     [](Snapshot& s) { s.identity = website::identity::SignedOut{}; },
     {.status = "Sign in to Quorin to play. Games use the same sign-in.",
      .play_enabled = true,
      .sign_in = true}},
    {"waiting",
     [](Snapshot& s) {
       // The text comes from the identity itself and is shown in the bad tone, yet Play stays
       // enabled and no sign-in button is offered.
       s.identity = website::identity::Waiting{"Your account waits for approval."};
     },
     {.status = "Your account waits for approval.", .tone = "bad", .play_enabled = true}},
    {"ready where the character was left",
     [](Snapshot& s) {
       // Other keys in the save, here level, do not disturb the line. From {0.5, 1, 7.25} it takes
       // the first and third values, and 7.25 rounds up to 7.3.
       s.save = {{"position", {0.5, 1, 7.25}}, {"level", 2}};
     },
     {.status = "Ready. The character is where you left it (0.5, 7.3).", .play_enabled = true}},
    {"ready", [](Snapshot&) {}, {.status = "Ready when you are.", .play_enabled = true}},
    {"a pack without a label",
     [](Snapshot& s) {
       // With both optional fields empty, the line names the pack "Pack", as it does for a refused
       // one, but the pack still counts as playable.
       s.current = PackEntry{3, std::nullopt, std::nullopt};
     },
     {.status = "Ready when you are.", .play_enabled = true, .pack = "Room · Pack · pack 3"}},
};

void stage_table(PageSession& page) {
  page.open();
  for (const StageCase& stage_case : kStageCases) {
    SCOPED_TRACE(stage_case.name);
    // Rows share one opened page, so anything a row expects as null or false must have been
    // cleared from the row before, as with the steps between "starting" and "playing over a failed
    // last".
    page.render(ready_snapshot_with(stage_case.setup));
    EXPECT_EQ(page.eval(kReadStage), stage_case.expected.json());
  }
}

TEST(PageStage, RendersEveryRowOfTheStageTable) {
  expect_page_session({}, stage_table);
}

}  // namespace
}  // namespace quorin::testing
