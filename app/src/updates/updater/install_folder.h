// Where a downloaded installer lives until it is started: a private folder
// <data folder>/update/install-XXXXXX (update/ itself private too) holding the lock file ".lock"
// and the file "quorin-installer", created new (never through a link), written and flushed, and
// closed as a program once verified. The folder's lock is held for as long as its download or
// hand-over runs: by this object, and then by the started installer, which holds it on until it
// has ended (Linux; on Windows its running file keeps the folder). A folder that is dropped takes
// its file with it; one whose installer was started is kept, and the first start of the
// application, or the next install attempt, after the installer has ended removes it.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/mapped_file.h"
#include "quorin/platform/private_file.h"
#include "quorin/platform/result.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

inline constexpr char kInstallerFileName[] = "quorin-installer";

// Owns the folder, its lock and the open installer file. Used by one thread at a time, except
// that sync may run on one thread while write runs on another.
class InstallFolder {
 public:
  // Makes update/ private, removes the older install-* folders that no running copy of the
  // application uses (remove_unused_install_folders), makes a new one, locks it and creates the
  // installer file in it; a new folder whose lock file does not open is removed again, and
  // another tried while its lock file reads as gone. Errors: "writing {path} failed: {os error
  // text}".
  static Result<InstallFolder, UpdaterError> create(const std::filesystem::path& data_folder);

  InstallFolder(InstallFolder&& other) noexcept;
  InstallFolder& operator=(InstallFolder&& other) noexcept;
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path installer() const { return folder_ / kInstallerFileName; }
  // The folder's lock, for the started installer to hold on.
  const platform::LockFile& lock() const { return lock_; }

  // Appends to the installer file.
  Result<void, UpdaterError> write(std::span<const char> bytes);
  // Flushes the file to the disk.
  Result<void, UpdaterError> sync();
  // Maps the whole file read-only and hands the bytes to `use`.
  template <class Use>
  auto with_mapped(Use use) -> decltype(use(std::span<const unsigned char>()));
  // Closes the verified file as a program of its owner's.
  Result<void, UpdaterError> finish();
  // The installer was started from here: the folder outlives this object.
  void keep() { kept_ = true; }

 private:
  InstallFolder(std::filesystem::path folder, platform::LockFile lock, platform::PrivateFile file)
      : folder_(std::move(folder)), lock_(std::move(lock)), file_(std::move(file)) {}
  Result<platform::MappedFile, UpdaterError> map() const;
  void release();

  std::filesystem::path folder_;
  platform::LockFile lock_;
  platform::PrivateFile file_;
  bool kept_ = false;
};

template <class Use>
auto InstallFolder::with_mapped(Use use) -> decltype(use(std::span<const unsigned char>())) {
  auto mapped = map();
  if (!mapped) return unexpected(std::move(mapped).error());
  return use(mapped->bytes());
}

// Removes every install-* folder under <data folder>/update/ whose lock can be taken: none that
// a download or hand-over of any running copy of the application holds. A lock counts as taken
// only while its file is still the one at the folder's ".lock": one opened before another copy
// removed that file, and free since, guards nothing there. A folder that cannot be removed whole
// (on Windows, one whose handed-over installer still runs) stays for a later attempt. Errors are
// dropped. Not on the main thread: an installer may be large.
void remove_unused_install_folders(const std::filesystem::path& data_folder);

// Closes the descriptors this process was started with that hold an install folder's lock
// (…/update/install-*/.lock, of any data folder, which is not known yet): a copy of the
// application that a handed-over installer starts would otherwise hold the installer's folder
// for its whole life. The installer's own descriptor keeps the lock meanwhile. First thing in
// main, before the start-up clean-up and before any thread or child process starts.
void close_inherited_install_locks();

// Test seam: when set, called with the lock file's path between opening an install folder's lock
// file and taking its lock, by the clean-up and by the making of a folder; a test runs other
// copies' steps there. Empty by default; set only while no folder is made or cleaned.
using LockOpenedHook = std::function<void(const std::filesystem::path& lock)>;
void set_lock_opened_hook(LockOpenedHook hook);

}  // namespace quorin::updates
