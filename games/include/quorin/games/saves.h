// The saves folder and the run folder: each account's own save folder, the one-time adoption of
// the save made before any account played, and the room lock that lets one room be open at a time
// across every running copy of the application.
//
// Nothing is kept in memory but the three fixed values of Saves; two lock files serialise the
// work between threads and processes. Every operation blocks the caller's thread; any thread may
// call them. Lock order: the room lock before the adoption lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::games {

struct Saves {
  std::filesystem::path saves;  // <data>/saves
  std::filesystem::path run;    // <data>/run
  std::string game;             // "room"
};

// The held room lock (run/room.lock); dropping it, or the process ending, frees the room.
struct RoomLock {
  platform::LockFile file;
};

// The largest adopted.json and save.json that are read. A save is the game's own record and may
// grow; the room's check and the games status read it whole.
inline constexpr std::size_t kMaxAdoptedFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxSaveFileBytes = std::size_t{16} << 20;

inline constexpr std::string_view kRoomAlreadyOpen = "The room is already open.";
inline constexpr std::string_view kAccountIdRefused =
    "Quorin sent an account id this app does not accept.";

// Touches no file.
Saves new_saves(const std::filesystem::path& data_folder, std::string_view game);

// Takes the room lock at once or fails: "The room is already open." while another handle (in
// this process or another) holds it; the system's error text when the run folder or room.lock
// cannot be made; "Could not open the room ({})." when locking fails otherwise.
Result<RoomLock, std::string> lock_room(const Saves& saves);

// 1 to 64 bytes of ASCII letters, digits and "-", not starting with "-". The id becomes a folder
// name, so nothing else is let through.
bool account_id_accepted(std::string_view account);

// The account's save folder, and what stopped an adoption that was due for the account.
struct AccountSaveFolder {
  std::filesystem::path path;  // saves/accounts/<id>/<game>, not necessarily there yet
  // The error of the step that failed. The account then has no save.json, and one that it
  // started afresh would keep the unowned save from it for good, so it must not play.
  std::optional<platform::OsError> adoption_failed;
};

// The account's save folder, after adopting the unowned save saves/<game>/save.json for this
// account when no other account has adopted it and this account has no save.json. Only a refused
// id fails it. An adoption is due when the unowned save is there (or the look for it fails), the
// account has no save.json and adopted.json is absent, names this account or cannot be read;
// whatever step of a due adoption fails is reported in `adoption_failed`, and the next call tries
// again. A malformed adopted.json, or one naming another account, means nothing is due.
Result<AccountSaveFolder, std::string> adopt_saves(const Saves& saves, std::string_view account);

// The account's save.json as a free JSON value, whatever its shape, after adopt_saves; none for
// a refused id, a missing or unreadable file (so also after a failed adoption), or text that is
// not JSON.
std::optional<nlohmann::json> read_save(const Saves& saves, std::string_view account);

// Whether adopted.json's text names `account`: JSON whose "account" member is that text.
bool adoption_names(std::string_view adopted_text, std::string_view account);

// adopted.json's text: {"account", "game"} pretty-printed in that order, no final line break.
std::string adopted_text(std::string_view account, std::string_view game);

}  // namespace quorin::games
