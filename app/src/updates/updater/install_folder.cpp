#include "updates/updater/install_folder.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "quorin/platform/file.h"
#include "quorin/platform/file_identity.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/inherited_files.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/private_folder.h"

namespace quorin::updates {
namespace {

namespace fs = std::filesystem;

constexpr char kUpdateFolder[] = "update";
constexpr std::string_view kInstallPrefix = "install-";
constexpr char kLockName[] = ".lock";
// Another copy's start may take a folder that was just made before its maker locked it; the
// maker then makes another.
constexpr int kCreateAttempts = 5;

LockOpenedHook& lock_opened_hook() {
  static LockOpenedHook hook;
  return hook;
}

void lock_opened(const fs::path& lock) {
  if (lock_opened_hook()) lock_opened_hook()(lock);
}

// Takes the folder's lock if it is free and still the lock of the file at `path`. One opened
// before another copy removed it, and that copy's lock given up since, is free but guards no
// longer the folder, whose new lock file another copy may hold: it counts as held.
Result<bool, platform::OsError> take_folder_lock(platform::LockFile& lock, const fs::path& path) {
  const bool taken = QUORIN_TRY(lock.try_lock());
  if (!taken) return false;
  const bool still_there = QUORIN_TRY(platform::is_file_at(lock.native(), path));
  if (!still_there) lock.close();
  return still_there;
}

// A new folder whose lock file its maker could not open: removed, but only while empty. No
// cleaner could open that lock file either (on Windows, an access list refusing it reads as a
// lock file going) and would skip the folder for good; one with a lock file in it is a cleaner's
// to remove, which holds or held that lock.
void give_up_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder, ignored);
}

UpdaterError os_failure(const std::string& verb, const fs::path& path,
                        const platform::OsError& error) {
  return updater_error(UpdaterErrorKind::other,
                       verb + " " + path.string() + " failed: " + platform::os_error_text(error));
}

// Removes the folders of update/ whose lock is free. Opening the lock file creates it in a
// folder that has none (one made by an older version, or left half made).
void remove_unused_in(const fs::path& update) {
  auto entries = platform::list_folder(update);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (!entry.name.starts_with(kInstallPrefix)) continue;
    auto lock = platform::open_lock_file(entry.path / kLockName);
    if (!lock) continue;  // not a folder, or gone meanwhile
    lock_opened(entry.path / kLockName);
    auto taken = take_folder_lock(*lock, entry.path / kLockName);
    if (!taken || !*taken) continue;  // in use
    static_cast<void>(platform::remove_locked_folder(entry.path, *lock));
  }
}

}  // namespace

void remove_unused_install_folders(const fs::path& data_folder) {
  remove_unused_in(data_folder / kUpdateFolder);
}

void close_inherited_install_locks() {
  platform::close_inherited_files([](const fs::path& file) {
    const fs::path folder = file.parent_path();
    return file.filename() == kLockName &&
           folder.filename().string().starts_with(kInstallPrefix) &&
           folder.parent_path().filename() == kUpdateFolder;
  });
}

void set_lock_opened_hook(LockOpenedHook hook) {
  lock_opened_hook() = std::move(hook);
}

Result<InstallFolder, UpdaterError> InstallFolder::create(const fs::path& data_folder) {
  static_cast<void>(platform::create_folders(data_folder));
  const fs::path update = data_folder / kUpdateFolder;
  if (auto made = platform::make_private_folder(update); !made) {
    return unexpected(os_failure("writing", update, made.error()));
  }
  remove_unused_in(update);
  for (int attempt = 1;; ++attempt) {
    auto folder = platform::create_unique_private_folder(update, kInstallPrefix);
    if (!folder) {
      return unexpected(
          os_failure("writing", update / (std::string(kInstallPrefix) + "XXXXXX"), folder.error()));
    }
    const bool last = attempt == kCreateAttempts;
    // Taken away meanwhile: its lock file or its folder gone, its lock held by the taker, or its
    // lock file replaced since it was opened here.
    auto lock = platform::open_lock_file(*folder / kLockName);
    if (!lock) {
      give_up_folder(*folder);
      if (platform::is_lock_file_gone(lock.error()) && !last) continue;
      return unexpected(os_failure("writing", *folder / kLockName, lock.error()));
    }
    lock_opened(*folder / kLockName);
    auto taken = take_folder_lock(*lock, *folder / kLockName);
    if (!taken) return unexpected(os_failure("writing", *folder / kLockName, taken.error()));
    if (!*taken) {
      if (!last) continue;  // the taker removes it
      return unexpected(updater_error(
          UpdaterErrorKind::other,
          "writing " + folder->string() + " failed: another start of Quorin took the folder"));
    }
    auto file = platform::create_private_file(*folder / kInstallerFileName);
    if (!file) {
      if (platform::is_not_found(file.error()) && !last) continue;
      static_cast<void>(platform::remove_locked_folder(*folder, *lock));
      return unexpected(os_failure("writing", *folder / kInstallerFileName, file.error()));
    }
    return InstallFolder(std::move(*folder), std::move(*lock), std::move(*file));
  }
}

InstallFolder::InstallFolder(InstallFolder&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      lock_(std::move(other.lock_)),
      file_(std::move(other.file_)),
      kept_(other.kept_) {}

InstallFolder& InstallFolder::operator=(InstallFolder&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, {});
    lock_ = std::move(other.lock_);
    file_ = std::move(other.file_);
    kept_ = other.kept_;
  }
  return *this;
}

InstallFolder::~InstallFolder() {
  release();
}

// The file is closed first: Windows removes no file that a handle of ours still holds.
void InstallFolder::release() {
  file_ = platform::PrivateFile();
  if (!kept_ && !folder_.empty()) {
    static_cast<void>(platform::remove_locked_folder(folder_, lock_));
  }
  lock_.close();
  folder_.clear();
}

Result<void, UpdaterError> InstallFolder::write(std::span<const char> bytes) {
  if (auto written = file_.append(bytes); !written) {
    return unexpected(os_failure("writing", installer(), written.error()));
  }
  return {};
}

Result<void, UpdaterError> InstallFolder::sync() {
  if (auto flushed = file_.flush(); !flushed) {
    return unexpected(os_failure("writing", installer(), flushed.error()));
  }
  return {};
}

Result<platform::MappedFile, UpdaterError> InstallFolder::map() const {
  auto mapped = platform::map_file(installer());
  if (!mapped) return unexpected(os_failure("reading", installer(), mapped.error()));
  return std::move(mapped).value();
}

Result<void, UpdaterError> InstallFolder::finish() {
  if (auto closed = file_.close_as_program(); !closed) {
    return unexpected(os_failure("writing", installer(), closed.error()));
  }
  return {};
}

}  // namespace quorin::updates
