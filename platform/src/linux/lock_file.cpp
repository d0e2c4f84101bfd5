#include "quorin/platform/lock_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

// An exclusive open-file-description lock over the whole file. Classic POSIX locks belong to
// the process and vanish with any close of the file, so they cannot serve here.
int set_lock(int fd, int command) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end of the file, however far it grows
  range.l_pid = 0;  // required for OFD locks
  int answer;
  do {
    answer = ::fcntl(fd, command, &range);
  } while (answer != 0 && errno == EINTR);
  return answer;
}

}  // namespace

Result<void, OsError> LockFile::lock() {
  if (set_lock(file_.native(), F_OFD_SETLKW) != 0) return unexpected(last_os_error());
  locked_ = true;
  return {};
}

Result<bool, OsError> LockFile::try_lock() {
  if (set_lock(file_.native(), F_OFD_SETLK) != 0) {
    if (errno == EAGAIN || errno == EACCES) return false;
    return unexpected(last_os_error());
  }
  locked_ = true;
  return true;
}

bool is_lock_file_gone(const OsError& error) {
  return is_not_found(error);
}

Result<LockFile, OsError> open_lock_file(const std::filesystem::path& path) {
  if (auto failure = detail::file_step_check(FileStep::open_lock)) return unexpected(*failure);
  int fd;
  do {
    // This user's alone: another's shared lock, for which reading suffices, would hold us off.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_os_error());
  return LockFile(File(fd));
}

}  // namespace quorin::platform
