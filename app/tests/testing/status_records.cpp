/*
 * Builds the records a test feeds to the page and the JSON it expects back. Small makers give
 * packs, updates, outcomes and identities with fixed values, ready_snapshot() combines some of
 * them into a usual state, and Snapshot::json() writes such a state as the whole games_status
 * answer. Where the application has its own writer, as for room, settings, identity and update,
 * that one is called, so those parts follow its format.
 */
#include "testing/status_records.h"

#include "main/settings_file.h"

namespace quorin::testing {
namespace {

// A problem decides the shape: with one, the entry is not ok and its label is left out. A good
// pack without a label has no "label" key at all, rather than a null.
nlohmann::json pack_json(const std::optional<PackEntry>& pack) {
  if (!pack) return nullptr;
  if (pack->problem) {
    return {{"ok", false}, {"problem", *pack->problem}, {"version", pack->version}};
  }
  nlohmann::json entry = {{"ok", true}, {"version", pack->version}};
  if (pack->label) entry["label"] = *pack->label;
  return entry;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

PackEntry verified_pack(std::uint64_t version, std::string label) {
  return {version, std::move(label), std::nullopt};
}

PackEntry refused_pack(std::uint64_t version, std::string problem) {
  return {version, std::nullopt, std::move(problem)};
}

nlohmann::json room_json(const RoomView& view) {
  room::RoomState state;
  state.phase = view.phase;
  // Derived from the phase, so a view cannot be ready in a phase other than playing.
  state.ready = view.phase == room::RoomPhase::playing;
  if (view.last) state.last = room::room_outcome_json(*view.last);
  return room::room_record_json(state);
}

updates::UpdateStatus starting_update_status() {
  updates::UpdateStatus status;
  status.edition = "stable";
  status.configured = true;
  status.current = "0.2.0";
  return status;
}

nlohmann::ordered_json update_record(const updates::UpdateStatus& status) {
  return updates::update_status_json(status);
}

nlohmann::json update_answer(const updates::UpdateStatus& status) {
  // Going through text turns the ordered record into plain json, whose keys are sorted, so it
  // compares with other plain values whatever the declared order.
  return nlohmann::json::parse(update_record(status).dump());
}

updates::UpdateStatus offered_update(updates::UpdatePhase phase) {
  // Builds on the starting status, so the offered 0.3.0 stands above the running 0.2.0.
  updates::UpdateStatus status = starting_update_status();
  status.phase = phase;
  status.version = "0.3.0";
  status.notes = kOfferedNotes;
  return status;
}

room::RoomOutcome saved_outcome(std::array<double, 3> position) {
  room::RoomOutcome outcome;
  outcome.outcome = room::OutcomeKind::saved;
  outcome.position = position;
  outcome.version = 3;
  outcome.account = "acct-1";
  return outcome;
}

// The fixture flag shows up in several places, namely the account's mode, the app record, the top
// level and, when updates are configured, their record too, so one field keeps them consistent.
nlohmann::json Snapshot::json() const {
  nlohmann::json history_json = nlohmann::json::array();
  for (const HistoryEvent& event : history) {
    history_json.push_back(
        {{"at", event.at},
         {"detail", event.detail},
         {"outcome", event.outcome},
         {"version", event.version ? nlohmann::json(*event.version) : nlohmann::json(nullptr)}});
  }
  app::Settings settings;
  settings.first_run = 1700000000;
  settings.launches = 3;
  settings.version = version;
  settings.updated_from = updated_from;
  nlohmann::json updates = {{"configured", updates_configured}};
  // Without configured updates the record is just {"configured": false}, with no fixture key.
  if (updates_configured) updates["fixture"] = fixture;

  nlohmann::json snapshot = {
      {"account",
       {{"account", nullptr},
        {"id", nullptr},
        {"mode", fixture ? "fixture" : "service"},
        {"note", nullptr},
        {"signed_in", signed_in}}},
      {"app",
       {{"edition", edition},
        {"fixture", fixture},
        {"productName", "Quorin"},
        {"settings", app::settings_to_json(settings)},
        {"update", updates::update_status_value(update)},
        {"updates", updates},
        {"version", version},
        {"website", "https://quorin.test/quorin/"}}},
      {"current", pack_json(current)},
      {"downloads", downloads},
      {"engine", "4.7"},
      {"fixture", fixture},
      {"game", "room"},
      {"history", history_json},
      {"identity", website::identity_record(identity)},
      {"link", {{"note", optional_text(link_note)}, {"running", link_running}}},
      {"previous", pack_json(previous)},
      {"room", room_json(room)},
      {"save", save},
      {"seed", nullptr},
      {"tab", tab},
      {"trustedKeys", nlohmann::json::array({"test-key-1"})},
  };
  // The patch comes last and so wins over every field above. It is a JSON merge patch: objects
  // merge key by key, a null removes its key, and arrays are replaced whole. {"app": {"website":
  // null}} drops the website and keeps the rest of "app". A patch that is itself null would
  // replace the whole snapshot, hence the test.
  if (!patch.is_null()) snapshot.merge_patch(patch);
  return snapshot;
}

website::Identity person(std::string email, std::string id) {
  // The arguments swap places here: callers give the email first, while the record holds the id
  // first.
  return website::Person{std::move(id), std::move(email)};
}

Snapshot ready_snapshot() {
  Snapshot snapshot;
  snapshot.current = verified_pack(3, "Room");
  snapshot.previous = verified_pack(2, "Room");
  snapshot.identity = person();
  snapshot.signed_in = true;
  // Newest first, and in line with the packs above: version 3 is current, version 2 previous.
  snapshot.history = {
      {1700000000, "installed", 3, "downloaded"},
      {1699990000, "installed", 2, "downloaded"},
  };
  return snapshot;
}

Snapshot ready_snapshot_with(const std::function<void(Snapshot&)>& change) {
  // Each call changes a fresh copy, so one test's change does not reach another's.
  Snapshot snapshot = ready_snapshot();
  change(snapshot);
  return snapshot;
}

}  // namespace quorin::testing
