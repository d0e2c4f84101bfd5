// A library handle over temporary folders for the tests of games/src/lib: service endpoints that
// are never contacted, the stand-in player, and the first test key as the trusted key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorin/games/games.h"
#include "testing/memory_session_store.h"
#include "testing/signed_pack.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::games {

class LibraryTest : public ::testing::Test {
 public:
  std::filesystem::path data() const { return temp_ / "data"; }
  std::filesystem::path shipped() const { return temp_ / "shipped"; }

  GamesConfig config() const {
    GamesConfig config;
    config.endpoints = ServiceEndpoints{"https://quorin.example", std::nullopt};
    config.data_folder = data();
    config.shipped_pack_folder = shipped();
    config.player_exe = testing::stand_in_player();
    config.trusted_keys = testing::test_public_key_base64("pack-test-1");
    config.session_store =
        std::make_unique<testing::MemorySessionStore>(std::make_shared<testing::StoredSession>());
    return config;
  }

  // Opens the library, failing the test when it does not open.
  std::shared_ptr<Games> open(GamesConfig config) {
    auto games = open_games(std::move(config));
    EXPECT_TRUE(games) << games.error();
    return games ? std::move(games).value() : nullptr;
  }
  std::shared_ptr<Games> open() { return open(config()); }

  // Ships a stand-in pack of `version` and opens the library, which installs it.
  std::shared_ptr<Games> open_with_pack(
      std::uint64_t version, const nlohmann::json& behaviour = nlohmann::json::object()) {
    std::filesystem::remove_all(shipped());
    testing::write_stand_in_pack(shipped(), behaviour, version);
    return open();
  }

  // True when the room lock can be taken now (and gives it back at once).
  bool room_is_free(const Games& games) const {
    return static_cast<bool>(lock_room(games.saves()));
  }

  testing::TempFolder temp_;
};

}  // namespace quorin::games
