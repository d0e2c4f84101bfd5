// How the room judges the end of a run, when it counts a player as ready, and what a close
// answers from the outcome.
#include "room/run_end.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "room/close_room.h"

namespace quorin::room {
namespace {

// With frames left at 0, only the state word can make a status count as ready.
games::Status status_of(std::string state, std::uint64_t frames = 0) {
  games::Status status;
  status.state = std::move(state);
  status.frames = frames;
  status.position = {1.5, -2, 0.25};
  return status;
}

TEST(RoomReadiness, ExactlyReadyOrAFrameDrawn) {
  struct Case {
    const char* state;
    std::uint64_t frames;
    bool ready;
  };
  // The word must match exactly, case and spaces included, but one drawn frame is enough under any
  // other word, even "exited".
  const Case cases[] = {
      {"ready", 0, true},    {"Ready", 0, false},    {" ready", 0, false}, {"ready ", 0, false},
      {"running", 60, true}, {"starting", 0, false}, {"exited", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reports_ready(status_of(c.state, c.frames)), c.ready) << '"' << c.state << '"';
  }
}

// The ends below are built as a ladder: each starts from an earlier one and changes a few facts,
// so the order in which judge_run_end tests its cases shows in the results.
TEST(RunEnd, TheFirstCaseThatAppliesDecides) {
  const auto passes = [](const games::Status&) -> Result<void, std::string> { return {}; };
  // This text is set into the middle of the outcome's message, after "The room closed, but", so it
  // has to read as part of that sentence.
  const auto fails = [](const games::Status&) -> Result<void, std::string> {
    return unexpected(std::string("the save file holds no position"));
  };
  struct Case {
    const char* name;
    RunEnd end;
    SaveCheck check;
    const char* json;
  };
  // Both timeouts and the stop are set as well, yet the result is saved: an exited status with a
  // passing save check outranks them all.
  RunEnd exited;
  exited.status = status_of("exited");
  exited.status_seen = true;
  exited.version = 7;
  exited.account = "account-1";
  exited.save_timed_out = true;
  exited.stop = true;
  exited.open_timed_out = true;

  RunEnd infinite = exited;
  infinite.status->position = {std::numeric_limits<double>::infinity(), 2,
                               std::numeric_limits<double>::quiet_NaN()};

  // No exited status here, so the save timeout decides, ahead of the stop and the open timeout
  // that are also set.
  RunEnd timed_out;
  timed_out.status = status_of("ready", 60);
  timed_out.status_seen = true;
  timed_out.version = 7;
  timed_out.save_timed_out = true;
  timed_out.stop = true;
  timed_out.open_timed_out = true;

  // With the save timeout gone the stop decides, although the open timeout is still set;
  // open_limit then drops the stop to let that one through.
  RunEnd stopped = timed_out;
  stopped.save_timed_out = false;

  RunEnd open_limit = stopped;
  open_limit.stop = false;

  // No status was ever seen, which is what makes this a failed start and offers the previous
  // version.
  RunEnd never_wrote;
  never_wrote.version = 7;
  never_wrote.exit_code = 3;

  RunEnd exception = never_wrote;
  // The code is printed as a signed 32-bit number: 0xC0000005 is 3221225477, and less 4294967296
  // that is -1073741819.
  exception.exit_code = 0xC0000005u;

  RunEnd unknown = never_wrote;
  unknown.exit_code.reset();

  // status stays empty and only status_seen differs from never_wrote. That is enough to turn a
  // failed start into an unexpected close, without usePrevious.
  RunEnd lost_its_file = never_wrote;
  lost_its_file.status_seen = true;

  RunEnd other = never_wrote;
  other.status = status_of("ready", 60);
  other.status_seen = true;

  const Case cases[] = {
      {"saved", exited, passes,
       R"({"account":"account-1","outcome":"saved","position":[1.5,-2.0,0.25],"version":7})"},
      {"saved, not finite", infinite, passes,
       R"({"account":"account-1","outcome":"saved","position":[null,2.0,null],"version":7})"},
      {"save check failed", exited, fails,
       R"({"message":"The room closed, but the save file holds no position. Your previous save )"
       R"(is kept; play again to continue.","outcome":"failed","unsaved":true,"version":7})"},
      {"close timed out", timed_out, passes,
       R"({"message":"The room did not save in time and was closed. Your last save is kept; )"
       R"(play again to continue.","outcome":"failed","version":7})"},
      {"stopped", stopped, passes, R"({"outcome":"stopped","version":7})"},
      {"open timed out", open_limit, passes,
       R"({"message":"The room did not open inside Quorin in time. Try again.","outcome":)"
       R"("failed","version":7})"},
      {"never wrote its status", never_wrote, passes,
       R"({"message":"The room did not start (exit 3). Return to the previous version to keep )"
       R"(playing.","outcome":"failed","usePrevious":true,"version":7})"},
      {"exception code", exception, passes,
       R"({"message":"The room did not start (exit -1073741819). Return to the previous version )"
       R"(to keep playing.","outcome":"failed","usePrevious":true,"version":7})"},
      {"exit code unknown", unknown, passes,
       R"({"message":"The room did not start (exit unknown). Return to the previous version to )"
       R"(keep playing.","outcome":"failed","usePrevious":true,"version":7})"},
      {"status lost after it played", lost_its_file, passes,
       R"({"message":"The room closed unexpectedly. Your last save is kept; play again to )"
       R"(continue.","outcome":"failed","version":7})"},
      {"any other end", other, passes,
       R"({"message":"The room closed unexpectedly. Your last save is kept; play again to )"
       R"(continue.","outcome":"failed","version":7})"},
  };
  for (const Case& c : cases) {
    // Comparing the whole text also catches a key too many: a failed save check, for example, must
    // drop the account and position that the saved outcome carries.
    EXPECT_EQ(room_outcome_json(judge_run_end(c.end, c.check)).dump(), c.json) << c.name;
  }
}

// One counter runs through all three judgements. "ready" and the capitalised "Exited" must leave
// it at 0, and only the exact word "exited" brings it to 1.
TEST(RunEnd, TheSaveIsCheckedOnlyForAPlayerThatExited) {
  int checks = 0;
  const SaveCheck counting = [&](const games::Status&) -> Result<void, std::string> {
    ++checks;
    return {};
  };
  RunEnd end;
  end.status = status_of("ready", 60);
  judge_run_end(end, counting);
  end.status = status_of("Exited");
  judge_run_end(end, counting);
  EXPECT_EQ(checks, 0);
  end.status = status_of("exited");
  judge_run_end(end, counting);
  EXPECT_EQ(checks, 1);
}

TEST(CloseAnswer, ComesFromTheOutcome) {
  using close_result::Failed;
  using close_result::Saved;
  using close_result::Stopped;
  // The fallback for a failed close when last holds no usable message: the key is missing, the
  // message is the number 3, the outcome is an array instead of a word, or last itself is null. A
  // message that is a string is passed on unchanged.
  const std::string unsaved = "The room closed without saving. Your last save is kept.";
  const std::pair<const char*, RoomCloseResult> cases[] = {
      {R"({"outcome":"stopped"})", Stopped{}},
      {R"({"outcome":"stopped","version":3})", Stopped{}},
      {R"({"outcome":"saved","version":3})", Saved{}},
      {R"({"message":"The room closed unexpectedly.","outcome":"failed"})",
       Failed{"The room closed unexpectedly."}},
      {R"({"outcome":"failed"})", Failed{unsaved}},
      {R"({"message":3,"outcome":"failed"})", Failed{unsaved}},
      {R"({"outcome":["stopped"]})", Failed{unsaved}},
      {"null", Failed{unsaved}},
  };
  for (const auto& [last, answer] : cases) {
    EXPECT_EQ(close_answer_from_last(nlohmann::json::parse(last)), answer) << last;
  }
}

}  // namespace
}  // namespace quorin::room
