// The start check that every new pack must pass before it is installed: the player is started
// headless on the pack and must end in time with exit code 0, report that it exited under launch
// contract 1, not report a failed save, and report the version the pack was signed as.
//
// Blocks the caller's thread for up to the time-out. It uses one fixed folder, so two checks must
// never run at once on the same data folder (the pack update holds the store and room locks).
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/player.h"
#include "quorin/games/player_status.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The time-out that both callers of the start check give.
inline constexpr std::chrono::seconds kStartCheckTimeout{45};

// Deletes `check_folder`, makes check_folder/save, runs the player on `pack` headless with
// autoplay 0.5 and judges its end. The verdict is a lower-case phrase without a full stop (for a
// check folder that cannot be made, the system's error text alone).
Result<Status, std::string> run_start_check(const Player& player, const StoredPack& pack,
                                            const std::filesystem::path& check_folder,
                                            std::chrono::milliseconds timeout);

// The start check of the store's current version, re-verified first, in data_folder/check with
// the 45 s time-out: the Status as JSON, or the message ("No pack is installed yet.", the
// Rejection's sentence, or the verdict). The body of `check_current` on the library handle.
Result<nlohmann::json, std::string> check_current_pack(const PackStore& store, const Player& player,
                                                       const std::filesystem::path& data_folder);

}  // namespace quorin::games
