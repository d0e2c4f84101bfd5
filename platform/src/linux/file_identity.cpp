/*
 * Tells whether a path still names the file held open, by comparing device and inode numbers.
 */
#include "quorin/platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace quorin::platform {

Result<bool, OsError> is_file_at(NativeFile open, const std::filesystem::path& path) {
  struct stat held {};
  if (::fstat(open, &held) != 0) return unexpected(last_os_error());
  struct stat named {};
  // lstat does not follow a final symbolic link, so a link to the held file answers false.
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return unexpected(last_os_error());
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace quorin::platform
