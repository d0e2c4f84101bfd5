// The library handle opened for one test of the library: a fresh data folder, the stand-in
// player, the test pack key, and either fixture endpoints on a running fixture server (signed in
// through a session made on the server) or service endpoints without a content address.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "quorin/games/games.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/session.h"
#include "testing/fixture_server.h"
#include "testing/memory_session_store.h"
#include "testing/signed_pack.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::testing {

struct TestLibraryOptions {
  // Fixture endpoints on a fixture server of the test's own; without, service endpoints with no
  // content address (no pack source) and no server.
  bool server = true;
  // With a server: a live session for this account id is stored before the library opens.
  std::optional<std::string> signed_in = "account-1";
  std::string email = "player@example.test";
  std::string keys = test_public_key_base64("pack-test-1");
  // Written as the shipped pack (a stand-in pack with this behaviour) before the library opens;
  // none leaves the shipped pack folder empty.
  std::optional<nlohmann::json> shipped_behaviour;
  std::uint64_t shipped_version = 1;
};

// A stand-in pack's signing options: `behaviour` as its payload, signed as `version`.
inline SignedPackOptions stand_in_options(SignedPackOptions options, std::uint64_t version,
                                          const nlohmann::json& behaviour) {
  options.version = version;
  options.pack.payload = behaviour.dump();
  return options;
}

class TestLibrary {
 public:
  explicit TestLibrary(TestLibraryOptions options = {}) {
    games::GamesConfig config;
    if (options.server) {
      server_ = std::make_unique<FixtureServer>();
      config.endpoints = server_->endpoints();
      if (options.signed_in) sign_in(*options.signed_in, options.email);
    } else {
      config.endpoints = games::ServiceEndpoints{"https://127.0.0.1:9", std::nullopt};
    }
    if (options.shipped_behaviour) {
      write_signed_pack(shipped_.path(),
                        stand_in_options({}, options.shipped_version, *options.shipped_behaviour));
    }
    config.data_folder = data_.path();
    config.shipped_pack_folder = shipped_.path();
    config.player_exe = stand_in_player();
    config.trusted_keys = options.keys;
    config.session_store = std::make_unique<MemorySessionStore>(session_);
    auto opened = games::open_games(std::move(config));
    if (!opened) {
      ADD_FAILURE() << "open_games: " << opened.error();
      return;
    }
    games_ = std::move(opened).value();
  }

  games::Games& games() const { return *games_; }
  std::shared_ptr<games::Games> handle() const { return games_; }
  // Null without a server.
  FixtureServer* server() const { return server_.get(); }
  const std::filesystem::path& data() const { return data_.path(); }
  StoredSession& session() const { return *session_; }

  // Publishes a stand-in pack on the content server as `version`:
  // content/room/<version>/{envelope.json, room.pck}.
  SignedPack publish(std::uint64_t version,
                     const nlohmann::json& behaviour = nlohmann::json::object(),
                     SignedPackOptions options = {}) const {
    return write_signed_pack(published_folder(version),
                             stand_in_options(std::move(options), version, behaviour));
  }
  std::filesystem::path published_folder(std::uint64_t version) const {
    return server_->folder() / "content" / "room" / std::to_string(version);
  }

  // Installs a stand-in pack straight into the store the way the shipped pack is installed; it
  // must be newer than the current and the previous version.
  void install(std::uint64_t version, const nlohmann::json& behaviour = nlohmann::json::object(),
               const std::string& label = "Room") const {
    TempFolder folder;
    SignedPackOptions options;
    options.label = label;
    write_signed_pack(folder.path(), stand_in_options(options, version, behaviour));
    auto installed = games::install_shipped_pack(games_->store(), folder.path());
    ASSERT_TRUE(installed) << games::rejection_sentence(installed.error());
    ASSERT_EQ(*installed, version);
  }

  // packs/room/versions/<version>/room.pck
  std::filesystem::path stored_pack(std::uint64_t version) const {
    return games_->store().root / "versions" / std::to_string(version) / "room.pck";
  }

 private:
  // The session as the sign-in client stores it, before the client loads it.
  void sign_in(const std::string& account, const std::string& email) {
    games::Session session;
    session.token = server_->add_session({{"id", account}, {"email", email}});
    session.obtained = static_cast<std::uint64_t>(std::time(nullptr));
    session.account = account;
    session.email = email;
    session_->text = games::saved_text(session);
  }

  TempFolder data_;
  TempFolder shipped_;
  std::unique_ptr<FixtureServer> server_;
  std::shared_ptr<StoredSession> session_ = std::make_shared<StoredSession>();
  std::shared_ptr<games::Games> games_;
};

}  // namespace quorin::testing
