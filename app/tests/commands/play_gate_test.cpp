// The play gate and the play worker behind the page's games_play, for the attempts that end
// before the website tab or the game library are asked: an update in progress, no website tab.
#include <gtest/gtest.h>

#include <thread>

#include "shell_session.h"

namespace quorin::app::testing {
namespace {

// The room records the page heard after the first `from` entries of its log.
std::vector<nlohmann::json> rooms_heard(ShellSession& session, std::size_t from) {
  std::vector<nlohmann::json> rooms;
  for (const nlohmann::json& entry : session.log_from(from)) {
    if (entry.value("event", "") == "room") rooms.push_back(entry["payload"]);
  }
  return rooms;
}

// Waits until the page has heard a record of the idle room after `from`; its outcome.
nlohmann::json idle_outcome(ShellSession& session, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const nlohmann::json& record : rooms_heard(session, from)) {
      if (record["phase"] == "idle") return record["last"];
    }
    std::this_thread::sleep_for(20ms);
  }
  return "no idle room heard";
}

TEST(PlayGate, WithoutTheWebsiteTabTheAttemptEndsAtOnce) {
  ShellOptions options;
  options.quorin_view = false;
  expect_shell_session(std::move(options), [](ShellSession& session) {
    const std::size_t mark = session.log().size();
    const Answer answer = session.call("games_play");
    session.expect_eq(answer.ok, true, "answered");
    session.expect_eq(idle_outcome(session, mark),
                      {{"message", "The Quorin tab is closed."}, {"outcome", "failed"}},
                      "the outcome");
    std::lock_guard lock(session.state->room->mutex);
    session.expect_eq(session.state->room->state.generation, 1, "one attempt accepted");
  });
}

TEST(PlayGate, DuringAnUpdateAnIdleRoomFailsAndNoAttemptStarts) {
  expect_shell_session({}, [](ShellSession& session) {
    session.state->update_busy.exchange(true);
    const std::size_t mark = session.log().size();
    const Answer answer = session.call("games_play");
    const nlohmann::json updating = {
        {"message",
         "Quorin is updating. Play again once it has restarted, or cancel the update in its "
         "dialog."},
        {"outcome", "failed"}};
    session.expect_eq(answer.value,
                      {{"account", nullptr},
                       {"last", updating},
                       {"phase", "idle"},
                       {"ready", false},
                       {"version", nullptr}},
                      "the answer");
    session.expect_eq(idle_outcome(session, mark), updating, "the room event");
    std::lock_guard lock(session.state->room->mutex);
    session.expect_eq(session.state->room->state.generation, 0, "no attempt accepted");
    session.expect_eq(session.state->room->changes.value(), 1, "the counter raised");
  });
}

TEST(PlayGate, DuringAnUpdateABusyRoomIsLeftAlone) {
  expect_shell_session({}, [](ShellSession& session) {
    {
      std::lock_guard lock(session.state->room->mutex);
      session.state->room->state.phase = room::RoomPhase::confirming;
    }
    session.state->update_busy.exchange(true);
    const std::size_t mark = session.log().size();
    const Answer answer = session.call("games_play");
    session.expect_eq(answer.value["phase"], "confirming", "the answer");
    std::this_thread::sleep_for(300ms);
    session.expect_eq(rooms_heard(session, mark).size(), 0, "no room event");
  });
}

}  // namespace
}  // namespace quorin::app::testing
