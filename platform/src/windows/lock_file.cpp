/*
 * Opens lock files and takes exclusive locks on them. open_lock_file creates a missing file but
 * locks nothing; after it, lock waits until the lock is free, while try_lock answers at once. Both
 * set locked_ only once the lock is held.
 */
#include "quorin/platform/lock_file.h"

#include <windows.h>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

// An exclusive byte-range lock from offset 0 over the largest possible length.
BOOL lock_whole_file(HANDLE handle, DWORD flags) {
  OVERLAPPED range{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &range)) {
    return TRUE;
  }
  // A pending request is waited for here, so callers see only a final result.
  if (GetLastError() != ERROR_IO_PENDING) return FALSE;
  DWORD ignored = 0;
  return GetOverlappedResult(handle, &range, &ignored, TRUE);
}

}  // namespace

Result<void, OsError> LockFile::lock() {
  if (!lock_whole_file(file_.native(), 0)) return unexpected(last_os_error());
  locked_ = true;
  return {};
}

Result<bool, OsError> LockFile::try_lock() {
  if (!lock_whole_file(file_.native(), LOCKFILE_FAIL_IMMEDIATELY)) {
    DWORD error = GetLastError();
    // Somebody else holds the lock, which is an answer and not a failure.
    if (error == ERROR_LOCK_VIOLATION) return false;
    return unexpected(os_error(static_cast<int>(error)));
  }
  locked_ = true;
  return true;
}

bool is_lock_file_gone(const OsError& error) {
  // A deleted file that is still open somewhere refuses new opens with "access denied", so that
  // code counts as gone too.
  return is_not_found(error) || error.code == ERROR_ACCESS_DENIED ||
         error.code == ERROR_DELETE_PENDING;
}

Result<LockFile, OsError> open_lock_file(const std::filesystem::path& path) {
  if (auto failure = detail::file_step_check(FileStep::open_lock)) return unexpected(*failure);
  // Reading the attributes lets the lock's holder ask for the file's id (is_file_at).
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return LockFile(File(handle));
}

}  // namespace quorin::platform
