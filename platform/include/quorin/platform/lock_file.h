// Lock files: an exclusive lock over a whole file, held by an open handle and released when the
// handle is closed or the process ends. The lock belongs to the handle, not to the process, so two
// handles in one process exclude each other (OFD locks on Linux, LockFileEx on Windows).
#pragma once

#include <filesystem>
#include <utility>

#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Move-only. The file is opened for writing, shared for reading, writing and deleting, created
// when absent and never truncated or written. Any thread may use it, one at a time.
class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept
      : file_(std::move(other.file_)), locked_(std::exchange(other.locked_, false)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    file_ = std::move(other.file_);
    locked_ = std::exchange(other.locked_, false);
    return *this;
  }

  bool is_open() const { return file_.is_open(); }
  bool is_locked() const { return locked_; }
  // The open handle, for a child process that is to hold the lock on (detached_process.h).
  NativeFile native() const { return file_.native(); }

  // Takes the exclusive lock over the whole file, waiting as long as another handle holds it.
  Result<void, OsError> lock();
  // Takes the lock if it is free; false (and no error) when another handle holds it.
  Result<bool, OsError> try_lock();
  // Closes the handle, releasing the lock.
  void close();

 private:
  friend Result<LockFile, OsError> open_lock_file(const std::filesystem::path& path);
  explicit LockFile(File file) : file_(std::move(file)) {}

  File file_;
  bool locked_ = false;
};

// Opens (creating, never truncating) the lock file at `path`, without locking it yet. A new one
// is this user's alone, as create_for_writing makes files.
Result<LockFile, OsError> open_lock_file(const std::filesystem::path& path);

// Whether open_lock_file's error says that the file, or its folder, is gone or going: not found,
// or on Windows a file deleted while another handle still holds it open, which refuses every open
// with "access denied" until that handle closes.
bool is_lock_file_gone(const OsError& error);

// Opens the lock file at `path` and waits for its lock; the handle is closed on any failure.
Result<LockFile, OsError> lock_file(const std::filesystem::path& path);

}  // namespace quorin::platform
