// The records the page renders, filled from a few plain fields and built with the application's
// own record functions, so the page under test sees exactly what the application sends.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "room/room.h"
#include "room/room_outcome.h"
#include "updates/update_status.h"
#include "website/identity.h"

namespace quorin::testing {

// A pack of the store: verified with its label, or refused with its problem.
struct PackEntry {
  std::uint64_t version = 1;
  std::optional<std::string> label;
  std::optional<std::string> problem;  // set: the pack does not verify
};

PackEntry verified_pack(std::uint64_t version, std::string label);
PackEntry refused_pack(std::uint64_t version, std::string problem);
// The problem of a pack whose file no longer matches its digest.
inline constexpr char kBrokenPackProblem[] =
    "The pack file is damaged (its digest does not match).";

struct HistoryEvent {
  std::int64_t at = 0;
  std::string outcome;
  std::optional<std::uint64_t> version;
  std::string detail;
};

// The room as the page sees it: a phase and the last outcome.
struct RoomView {
  room::RoomPhase phase = room::RoomPhase::idle;
  std::optional<room::RoomOutcome> last;
};

nlohmann::json room_json(const RoomView& view);

// The update status at start-up: idle, stable, a feed configured, version 0.2.0.
updates::UpdateStatus starting_update_status();

// The answer of app_update_status and the "app-update" payload: the record's declared order.
nlohmann::ordered_json update_record(const updates::UpdateStatus& status);
// The same as the value a command answers with.
nlohmann::json update_answer(const updates::UpdateStatus& status);

// Release 0.3.0 with two lines of notes, in `phase`.
updates::UpdateStatus offered_update(updates::UpdatePhase phase);
inline constexpr char kOfferedNotes[] =
    "Faster rooms.\nThe save keeps the character's heading too.";

// A run that ended saved at `position`, pack 3, account "acct-1".
room::RoomOutcome saved_outcome(std::array<double, 3> position);

// What games_status answers, made of the parts the page reads.
struct Snapshot {
  std::optional<PackEntry> current;
  std::optional<PackEntry> previous;
  std::vector<HistoryEvent> history;
  bool downloads = true;
  bool signed_in = false;  // the game library's own sign-in ("account"."signed_in")
  bool fixture = false;
  nlohmann::json save = nullptr;  // the account's save.json
  website::Identity identity = website::identity::Unknown{};
  RoomView room;
  std::string tab = "games";
  std::optional<std::string> link_note;
  bool link_running = false;
  std::string edition = "stable";
  std::string version = "0.2.0";
  std::optional<std::string> updated_from;
  bool updates_configured = true;
  updates::UpdateStatus update = starting_update_status();
  // Merged into the answer last (RFC 7386), for fields the application would never send.
  nlohmann::json patch = nullptr;

  nlohmann::json json() const;
};

// A person signed in with a ready pack 3 ("Room") and pack 2 kept.
Snapshot ready_snapshot();
// The same, changed by `change` (a row of a test's table).
Snapshot ready_snapshot_with(const std::function<void(Snapshot&)>& change);

website::Identity person(std::string email = "ada@example.test", std::string id = "acct-1");

}  // namespace quorin::testing
