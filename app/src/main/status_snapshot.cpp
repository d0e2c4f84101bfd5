/*
 * Gathers what App keeps in several places into one JSON object. build_status_snapshot starts from
 * the games status and adds its own members to it, with app_facts_json supplying the base of
 * "app". The device-link lock is held while the room, tab and settings locks are taken in turn, so
 * code that holds one of those must not wait for link_mutex, or the two could deadlock.
 */
#include "main/status_snapshot.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "main/tabs.h"
#include "quorin/games/games_status.h"
#include "room/room.h"
#include "updates/update_settings.h"
#include "updates/update_status.h"
#include "website/identity.h"

namespace quorin::app {
namespace {

constexpr char kDefaultProductName[] = "Quorin";

// A missing note is written as null, so the "note" key is present either way.
nlohmann::json link_json(const LinkState& link) {
  return {{"note", link.note ? nlohmann::json(*link.note) : nlohmann::json(nullptr)},
          {"running", link.running}};
}

}  // namespace

std::string product_name(const framework::Config& config) {
  const std::optional<std::string>& product = config.product_name;
  return product && !product->empty() ? *product : std::string(kDefaultProductName);
}

nlohmann::json app_facts_json(const framework::AppHandle& app, App& state) {
  nlohmann::json settings;
  {
    std::lock_guard lock(state.settings_mutex);
    settings = settings_to_json(state.settings);
  }
  return {
      {"edition", state.update_settings.edition},
      {"fixture", state.fixture},
      {"productName", product_name(app.context().config)},
      {"settings", std::move(settings)},
      {"updates", updates::update_settings_json(state.update_settings)},
      {"version", app.context().package_info.version.to_string()},
  };
}

nlohmann::json build_status_snapshot(const framework::AppHandle& app, App& state) {
  // The one identity copy both chooses the account and is reported, so that `save` and
  // `identity` never describe two people when the identity changes meanwhile.
  const website::Identity identity = state.website->current_identity();
  const std::optional<website::Person> person = website::known_person(identity);
  // A view into person->id: `person` must stay alive and unchanged until games_status_json
  // returns. With nobody known, the status is asked for without an account.
  std::optional<std::string_view> account;
  if (person) account = person->id;

  // Before any lock of App: this re-verifies both packs.
  nlohmann::json snapshot = games::games_status_json(*state.games, account);

  // sign_out_reset clears the note and the running flag under this same lock, so link_json cannot
  // see one cleared without the other.
  std::lock_guard link_lock(state.link_mutex);
  snapshot["identity"] = website::identity_record(identity);
  {
    std::lock_guard lock(state.room->mutex);
    snapshot["room"] = room::room_record_json(state.room->state);
  }
  {
    std::lock_guard lock(state.tab_mutex);
    snapshot["tab"] = tab_name(state.tab);
  }
  snapshot["link"] = link_json(state.link);

  // settings_mutex is released again when this returns. "update" and "website" are added only
  // here, so app_facts_json alone lacks them.
  nlohmann::json facts = app_facts_json(app, state);
  facts["update"] =
      updates::update_status_value(updates::update_status_snapshot(state.update_status));
  facts["website"] = state.website->site.toString(QUrl::FullyEncoded).toStdString();
  snapshot["app"] = std::move(facts);
  return snapshot;
}

}  // namespace quorin::app
