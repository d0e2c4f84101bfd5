// The lock file's parts that need no system call of their own: closing goes through File, and
// opening with the lock taken is the two steps in a row.
#include "quorin/platform/lock_file.h"

namespace quorin::platform {

void LockFile::close() {
  (void)file_.close();
  locked_ = false;
}

Result<LockFile, OsError> lock_file(const std::filesystem::path& path) {
  LockFile file = QUORIN_TRY(open_lock_file(path));
  QUORIN_TRY_VOID(file.lock());
  return file;
}

}  // namespace quorin::platform
