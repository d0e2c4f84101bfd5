#include "quorin/games/saves.h"

#include <system_error>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxAccountIdBytes = 64;

// Whether a file-system entry of that name is there (a link counts, whatever it points to).
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Names this account in adopted.json. Written to a temporary file, flushed and renamed without
// replacing, so that a crash half-way never leaves a truncated adopted.json that would block the
// adoption for ever. False when nobody adopts this time.
bool claim_adoption(const fs::path& saves_folder, std::string_view account, std::string_view game) {
  const fs::path adopted = saves_folder / "adopted.json";
  const fs::path temporary = saves_folder / "adopted.json.tmp";
  if (!platform::write_whole_file(temporary, adopted_text(account, game))) return false;
  if (!platform::rename_no_replace(temporary, adopted)) {
    (void)platform::remove_tree(temporary);
    return false;
  }
  (void)platform::flush_folder(saves_folder);
  return true;
}

bool adopted_by(const fs::path& adopted, std::string_view account) {
  auto text = platform::read_whole_file(adopted, kMaxAdoptedFileBytes);
  return text && adoption_names(*text, account);
}

// The unowned save copied in as adopting.json, then renamed to save.json. The rename never
// replaces a save.json: the player may have written one meanwhile. Stops at the first failure.
void copy_unowned_save(const fs::path& unowned, const fs::path& account_folder) {
  const fs::path adopting = account_folder / "adopting.json";
  if (!platform::create_folders(account_folder)) return;
  if (!platform::copy_file_content(unowned, adopting)) return;
  if (!platform::rename_no_replace(adopting, account_folder / "save.json")) return;
  (void)platform::flush_folder(account_folder);
}

}  // namespace

Saves new_saves(const fs::path& data_folder, std::string_view game) {
  return Saves{data_folder / "saves", data_folder / "run", std::string(game)};
}

Result<RoomLock, std::string> lock_room(const Saves& saves) {
  if (auto made = platform::create_folders(saves.run); !made) {
    return unexpected(platform::os_error_text(made.error()));
  }
  auto file = platform::open_lock_file(saves.run / "room.lock");
  if (!file) return unexpected(platform::os_error_text(file.error()));
  auto locked = file->try_lock();
  if (!locked)
    return unexpected("Could not open the room (" + platform::os_error_text(locked.error()) + ").");
  if (!*locked) return unexpected(std::string(kRoomAlreadyOpen));
  return RoomLock{std::move(*file)};
}

bool account_id_accepted(std::string_view account) {
  if (account.empty() || account.size() > kMaxAccountIdBytes || account.front() == '-')
    return false;
  for (char c : account) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

Result<fs::path, std::string> adopt_saves(const Saves& saves, std::string_view account) {
  if (!account_id_accepted(account)) return unexpected(std::string(kAccountIdRefused));
  const fs::path account_folder = saves.saves / "accounts" / std::string(account) / saves.game;
  const fs::path unowned = saves.saves / saves.game / "save.json";
  if (!entry_exists(unowned)) return account_folder;

  auto lock = platform::lock_file(saves.saves / "adoption.lock");
  if (!lock) return account_folder;
  const fs::path adopted = saves.saves / "adopted.json";
  const bool adopts = entry_exists(adopted) ? adopted_by(adopted, account)
                                            : claim_adoption(saves.saves, account, saves.game);
  if (adopts && !entry_exists(account_folder / "save.json")) {
    copy_unowned_save(unowned, account_folder);
  }
  return account_folder;  // the lock is released as `lock` closes
}

std::optional<nlohmann::json> read_save(const Saves& saves, std::string_view account) {
  auto folder = adopt_saves(saves, account);
  if (!folder) return std::nullopt;
  auto text = platform::read_whole_file(*folder / "save.json", kMaxSaveFileBytes);
  if (!text) return std::nullopt;
  auto value = read_json_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool adoption_names(std::string_view adopted_text, std::string_view account) {
  auto value = read_json_value(adopted_text);
  if (!value || !value->is_object()) return false;
  const auto found = value->find("account");
  return found != value->end() && found->is_string() &&
         found->get_ref<const std::string&>() == account;
}

std::string adopted_text(std::string_view account, std::string_view game) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["account"] = std::string(account);
  value["game"] = std::string(game);
  return write_json_pretty(value);
}

}  // namespace quorin::games
