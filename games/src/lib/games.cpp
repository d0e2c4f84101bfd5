#include "quorin/games/games.h"

#include <utility>

#include "quorin/games/content_client.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/rejection.h"
#include "quorin/games/start_check.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/paths.h"

namespace quorin::games {
namespace {

// What this player accepts; fixed, not configurable.
PlayerProfile player_profile() {
  return PlayerProfile{std::string(kGame), "4.7", 1};
}

std::string store_message(const platform::OsError& error) {
  return "Could not open the pack store (" + platform::os_error_text(error) + ").";
}

// The note about the shipped pack: what became of it, or none when it was not newer.
std::optional<std::string> seed_note(
    const Result<std::optional<std::uint64_t>, Rejection>& installed) {
  if (!installed) {
    return "The pack shipped with the app was not installed. " +
           rejection_sentence(installed.error());
  }
  if (!*installed) return std::nullopt;
  return "Installed pack " + std::to_string(**installed) + " shipped with the app.";
}

}  // namespace

Games::Games(PackStore store, Player player, std::filesystem::path shipped_pack_folder,
             std::filesystem::path data_folder, Saves saves, std::shared_ptr<AuthClient> auth,
             std::unique_ptr<PackSource> pack_source, bool fixture)
    : store_(std::move(store)),
      player_(std::move(player)),
      shipped_pack_folder_(std::move(shipped_pack_folder)),
      data_folder_(std::move(data_folder)),
      saves_(std::move(saves)),
      auth_(std::move(auth)),
      pack_source_(std::move(pack_source)),
      fixture_(fixture) {}

Result<std::shared_ptr<Games>, std::string> open_games(GamesConfig config) {
  auto keys = parse_pack_keys(config.trusted_keys);
  if (!keys) return unexpected(std::move(keys).error());

  const auto* fixture = std::get_if<Fixture>(&config.endpoints);
  std::string origin;
  std::optional<std::string> content;
  std::optional<std::string> certificate;
  Player player;
  if (fixture != nullptr) {
    origin = fixture->origin;
    content = fixture->content;
    certificate = fixture->certificate;
    player.max_fps = fixture->player_max_fps;
  } else {
    const auto& service = std::get<ServiceEndpoints>(config.endpoints);
    origin = service.origin;
    content = service.content;
  }

  // Relative paths would change meaning with the working folder of whoever uses them later
  // (the player's working folder is its save folder's parent).
  auto data_folder = platform::make_absolute(config.data_folder);
  if (!data_folder) return unexpected(store_message(data_folder.error()));
  auto player_exe = platform::make_absolute(config.player_exe);
  player.exe = player_exe ? std::move(player_exe).value() : config.player_exe;

  auto store = open_store(*data_folder / "packs", std::move(keys).value(), player_profile());
  if (!store) return unexpected(store_message(store.error()));

  auto auth = new_auth_client(origin, std::move(config.session_store), certificate,
                              system_unix_seconds, config.session_load);
  if (!auth) return unexpected(std::move(auth).error());

  std::unique_ptr<PackSource> pack_source;
  if (content) {
    auto client = new_content_client(*content, *auth, certificate);
    if (!client) return unexpected(std::move(client).error());
    pack_source = std::move(client).value();
  }

  Saves saves = new_saves(*data_folder, kGame);
  auto games = std::make_shared<Games>(
      std::move(store).value(), std::move(player), std::move(config.shipped_pack_folder),
      std::move(data_folder).value(), std::move(saves), std::move(auth).value(),
      std::move(pack_source), fixture != nullptr);
  games->seed_ = seed_note(install_shipped_pack(games->store_, games->shipped_pack_folder_));
  return games;
}

Result<void, std::string> Games::use_previous_version() const {
  auto room_lock = lock_room(saves_);
  if (!room_lock) return unexpected(std::move(room_lock).error());
  auto switched = use_previous(store_);
  if (!switched) return unexpected(std::move(switched).error());
  return {};
}

Result<nlohmann::json, std::string> Games::check_current() const {
  return check_current_pack(store_, player_, data_folder_);
}

Result<nlohmann::json, std::string> Games::request_sign_in_code(std::string_view device_name) {
  return pending_sign_in_.request_sign_in_code(*auth_, device_name);
}

Result<SignInProgress, std::string> Games::poll_pending_sign_in() {
  return pending_sign_in_.poll_pending_sign_in(*auth_);
}

}  // namespace quorin::games
