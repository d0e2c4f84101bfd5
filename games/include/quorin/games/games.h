// The game library handle: the one object through which the rest of the application reaches the
// game library. The application shell builds a GamesConfig at start-up, calls open_games once and
// shares the handle for the life of the process.
//
// Thread-safe: any number of threads may call its operations at once. The handle has no lock of
// its own apart from the device link's pending-sign-in lock; lock files on disk (the room lock,
// the store lock, the adoption lock) serialise the work that needs it, also between two running
// copies of the application. Every operation blocks the caller's thread; the ones that verify
// packs, start players or talk to a server are for worker threads and blocking jobs.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorin/games/auth_client.h"
#include "quorin/games/device_link.h"
#include "quorin/games/fixture.h"
#include "quorin/games/pack_source.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/player.h"
#include "quorin/games/room.h"
#include "quorin/games/saves.h"
#include "quorin/games/session_store.h"
#include "quorin/games/sign_in_progress.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The service itself: its web host's origin ("https://host", no trailing "/") and the content
// server's base address (the shell passes the origin followed by "/quorin/client/api/").
struct ServiceEndpoints {
  std::string origin;
  std::optional<std::string> content;
};

// What the application shell hands over to open_games.
struct GamesConfig {
  // The service, or the checked fixture (its origin, content address, certificate and
  // playerMaxFps serve the library; the rest serves the shell).
  std::variant<ServiceEndpoints, Fixture> endpoints;
  std::filesystem::path data_folder;
  std::filesystem::path shipped_pack_folder;  // packs/room beside the executable
  std::filesystem::path player_exe;           // player/quorin-player(.exe) beside the executable
  std::string trusted_keys;                   // comma-separated Base64 Ed25519 public keys
  std::unique_ptr<SessionStore> session_store;
  // When the sign-in client reads the session from `session_store`.
  SessionLoad session_load = SessionLoad::at_build;
};

// The game the library serves.
inline constexpr std::string_view kGame = "room";

class Games {
 public:
  // Use open_games.
  Games(PackStore store, Player player, std::filesystem::path shipped_pack_folder,
        std::filesystem::path data_folder, Saves saves, std::shared_ptr<AuthClient> auth,
        std::unique_ptr<PackSource> pack_source, bool fixture);
  Games(const Games&) = delete;
  Games& operator=(const Games&) = delete;

  const PackStore& store() const { return store_; }
  const Player& player() const { return player_; }
  const std::filesystem::path& shipped_pack_folder() const { return shipped_pack_folder_; }
  // Absolute; the pack update's start check runs in its folder "check".
  const std::filesystem::path& data_folder() const { return data_folder_; }
  const Saves& saves() const { return saves_; }
  // The note that opening left about the shipped pack.
  const std::optional<std::string>& seed() const { return seed_; }
  AuthClient& auth() const { return *auth_; }
  // Present exactly when a content address was configured.
  const PackSource* pack_source() const { return pack_source_.get(); }
  bool fixture() const { return fixture_; }

  // Under the room lock, returns the store to its previous version. "The room is already open."
  // while a room is open (the store untouched), or the store's message.
  Result<void, std::string> use_previous_version() const;

  // Takes the room lock, gives the account its save folder (adopting the save made before any
  // account played, once), re-verifies the current pack completely and starts the player on it.
  // An adoption due for the account that fails refuses the play ("Could not prepare this
  // account's save ({}).") before anything else is done. The room lock is released again after
  // any failure.
  Result<OpenRoom, std::string> play_room(const RoomOptions& options) const;

  // The start check of the current pack: its Status as JSON, or the message.
  Result<nlohmann::json, std::string> check_current() const;

  // The device link: ask for a code ({"approveUrl","code","pollSeconds"}), then poll it.
  Result<nlohmann::json, std::string> request_sign_in_code(std::string_view device_name);
  Result<SignInProgress, std::string> poll_pending_sign_in();

 private:
  friend Result<std::shared_ptr<Games>, std::string> open_games(GamesConfig config);

  const PackStore store_;
  const Player player_;
  const std::filesystem::path shipped_pack_folder_;
  const std::filesystem::path data_folder_;
  const Saves saves_;
  std::optional<std::string> seed_;  // set once by open_games, before the handle is shared
  const std::shared_ptr<AuthClient> auth_;
  DeviceLink pending_sign_in_;
  const std::unique_ptr<PackSource> pack_source_;
  const bool fixture_;
};

// Parses the keys, opens the pack store, builds the sign-in client and (with a content address)
// the content client, and installs the shipped pack when it is newer than anything installed.
// The shipped pack never fails the call: what became of it is the handle's seed. A bad key text
// creates nothing on disk. Called once at start-up.
Result<std::shared_ptr<Games>, std::string> open_games(GamesConfig config);

}  // namespace quorin::games
