#include "quorin/games/saves.h"

#include <system_error>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

constexpr std::size_t kMaxAccountIdBytes = 64;

// Whether a file-system entry of that name is there (a link counts, whatever it points to).
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Whether an entry of that name may be there: anything but "not found". A look that fails counts
// as one, so that a save which is there is never taken for missing; the step that then uses the
// entry meets the error itself.
bool may_exist(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Whom adopted.json lets adopt: nobody has adopted yet, this account has, or not this account
// (another one, or a text that blocks every account).
enum class Adopter { nobody_yet, this_account, not_this_account };

// The system's error when adopted.json is there but cannot be read: the adoption may be this
// account's, so it cannot go on.
Result<Adopter, OsError> adopter_of(const fs::path& adopted, std::string_view account) {
  if (!may_exist(adopted)) return Adopter::nobody_yet;
  auto text = platform::read_whole_file(adopted, kMaxAdoptedFileBytes);
  // Longer than any adopted.json this library writes: as malformed as a text that is not JSON.
  if (!text && platform::is_too_large(text.error())) return Adopter::not_this_account;
  if (!text) return unexpected(std::move(text).error());
  return adoption_names(*text, account) ? Adopter::this_account : Adopter::not_this_account;
}

// Names this account in adopted.json. Written to a temporary file, flushed and renamed without
// replacing, so that a crash half-way never leaves a truncated adopted.json that would block the
// adoption for ever.
Result<void, OsError> claim_adoption(const fs::path& saves_folder, std::string_view account,
                                     std::string_view game) {
  const fs::path adopted = saves_folder / "adopted.json";
  const fs::path temporary = saves_folder / "adopted.json.tmp";
  QUORIN_TRY_VOID(platform::write_whole_file(temporary, adopted_text(account, game)));
  if (auto renamed = platform::rename_no_replace(temporary, adopted); !renamed) {
    (void)platform::remove_tree(temporary);
    return renamed;
  }
  (void)platform::flush_folder(saves_folder);
  return {};
}

// The unowned save copied in as adopting.json, then renamed to save.json. The rename never
// replaces a save.json: the player may have written one meanwhile. Stops at the first failure.
Result<void, OsError> copy_unowned_save(const fs::path& unowned, const fs::path& account_folder) {
  const fs::path adopting = account_folder / "adopting.json";
  QUORIN_TRY_VOID(platform::create_folders(account_folder));
  QUORIN_TRY_VOID(platform::copy_file_content(unowned, adopting));
  QUORIN_TRY_VOID(platform::rename_no_replace(adopting, account_folder / "save.json"));
  (void)platform::flush_folder(account_folder);
  return {};
}

// The decision and the copy, under the adoption lock. The error of the step that stopped them.
Result<void, OsError> adopt_locked(const Saves& saves, std::string_view account,
                                   const fs::path& unowned, const fs::path& account_folder) {
  const Adopter adopter = QUORIN_TRY(adopter_of(saves.saves / "adopted.json", account));
  if (adopter == Adopter::not_this_account) return {};
  if (adopter == Adopter::nobody_yet) {
    QUORIN_TRY_VOID(claim_adoption(saves.saves, account, saves.game));
  }
  if (entry_exists(account_folder / "save.json")) return {};
  return copy_unowned_save(unowned, account_folder);
}

// Adopts the unowned save, which may exist, for the account when that is due. The error that
// stopped an adoption due for the account; none when it completed or nothing was due.
std::optional<OsError> adoption_failure(const Saves& saves, std::string_view account,
                                        const fs::path& unowned, const fs::path& account_folder) {
  auto lock = platform::lock_file(saves.saves / "adoption.lock");
  auto adopted = lock ? adopt_locked(saves, account, unowned, account_folder)
                      : Result<void, OsError>(unexpected(lock.error()));
  if (adopted) return std::nullopt;
  // Nothing was due for an account with a save of its own (also one that the player wrote
  // meanwhile), nor for one that adopted.json shuts out. Unlocked, adopted.json still tells: it
  // only ever comes into place whole, by a rename.
  if (entry_exists(account_folder / "save.json")) return std::nullopt;
  if (!lock) {
    auto adopter = adopter_of(saves.saves / "adopted.json", account);
    if (adopter && *adopter == Adopter::not_this_account) return std::nullopt;
  }
  return std::move(adopted).error();  // the lock is released as `lock` closes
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

Result<AccountSaveFolder, std::string> adopt_saves(const Saves& saves, std::string_view account) {
  if (!account_id_accepted(account)) return unexpected(std::string(kAccountIdRefused));
  AccountSaveFolder folder{saves.saves / "accounts" / std::string(account) / saves.game,
                           std::nullopt};
  const fs::path unowned = saves.saves / saves.game / "save.json";
  if (may_exist(unowned)) {
    folder.adoption_failed = adoption_failure(saves, account, unowned, folder.path);
  }
  return folder;
}

// A failed adoption is the play's to report; the account has no save.json then.
std::optional<nlohmann::json> read_save(const Saves& saves, std::string_view account) {
  auto folder = adopt_saves(saves, account);
  if (!folder) return std::nullopt;
  auto text = platform::read_whole_file(folder->path / "save.json", kMaxSaveFileBytes);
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
