#include "quorin/games/games_status.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/rejection.h"
#include "quorin/games/saves.h"
#include "quorin/games/sign_in_description.h"

namespace quorin::games {
namespace {

using nlohmann::json;

// Null without a version; otherwise that stored version verified again to its last byte, because
// the files may have changed on disk since anything last looked at them.
json pack_version_entry(const PackStore& store, std::optional<std::uint64_t> version) {
  if (!version) return nullptr;
  json entry = json::object();
  entry["version"] = *version;
  auto verified = verify_stored_version(store, *version);
  if (verified) {
    entry["label"] = verified->manifest.label;
    entry["ok"] = true;
  } else {
    entry["ok"] = false;
    entry["problem"] = rejection_sentence(verified.error());
  }
  return entry;
}

// The store appends new events at the end, so the newest come from the back.
json history_json(const State& state) {
  json history = json::array();
  const auto shown =
      static_cast<std::ptrdiff_t>(std::min(state.history.size(), kStatusHistoryEntries));
  std::for_each(state.history.rbegin(), std::next(state.history.rbegin(), shown),
                [&](const Event& event) {
                  history.push_back({{"at", event.at},
                                     {"detail", event.detail},
                                     {"outcome", event.outcome},
                                     {"version", event.version ? json(*event.version) : json()}});
                });
  return history;
}

// Both entries at once, the previous version on a thread of its own: each verification reads its
// pack through its own one buffer, so two cores hash the two packs side by side and the answer
// comes in about the time of the larger one. On one core, or when no thread can be started, one
// after the other, as the answer is the same either way.
std::pair<json, json> pack_version_entries(const PackStore& store, const State& state) {
  if (state.current && state.previous && std::thread::hardware_concurrency() > 1) {
    json previous;
    try {
      std::jthread worker([&] { previous = pack_version_entry(store, state.previous); });
      json current = pack_version_entry(store, state.current);
      worker.join();
      return {std::move(current), std::move(previous)};
    } catch (const std::system_error&) {
      // No thread: nothing ran on one, so both are verified here below.
    }
  }
  json current = pack_version_entry(store, state.current);
  return {std::move(current), pack_version_entry(store, state.previous)};
}

json trusted_key_ids(const PackStore& store) {
  json ids = json::array();
  for (const TrustedKey& key : store.keys) ids.push_back(key.key_id);
  return ids;
}

}  // namespace

nlohmann::json games_status_json(const Games& games, std::optional<std::string_view> account) {
  const PackStore& store = games.store();
  const State state = read_state(store);
  std::optional<json> save;
  if (account) save = read_save(games.saves(), *account);

  json status = json::object();
  status["game"] = store.profile.game;
  status["engine"] = store.profile.engine;
  status["fixture"] = games.fixture();
  auto [current, previous] = pack_version_entries(store, state);
  status["current"] = std::move(current);
  status["previous"] = std::move(previous);
  status["history"] = history_json(state);
  status["account"] = sign_in_description_json(games.auth().describe());
  status["downloads"] = games.pack_source() != nullptr;
  status["save"] = save ? std::move(*save) : json();
  status["trustedKeys"] = trusted_key_ids(store);
  status["seed"] = games.seed() ? json(*games.seed()) : json();
  return status;
}

}  // namespace quorin::games
