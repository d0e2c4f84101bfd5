// The save check after a room's player has ended: does the save on disk hold the position that
// the player reported?
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorin/games/player_status.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Success, or the verdict, a lower-case phrase that the room splices after "The room closed,
// but". `save_folder` is the account's save folder that the room gave the player; each saved
// coordinate must differ from the reported one by less than 0.002.
Result<void, std::string> check_room_save(const Status& status,
                                          const std::filesystem::path& save_folder);

// The part of the check that reads save.json's text: the last three verdicts of check_room_save.
Result<void, std::string> check_saved_position(const Status& status, std::string_view save_text);

}  // namespace quorin::games
