#include "quorin/platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_step_hook.h"
#include "quorin/platform/file_system.h"

namespace quorin::platform {
namespace {

int open_folder(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Leaves the open folder `fd` this user's alone. A bare handle (O_PATH) takes no fchmod: the
// change goes through the handle's own entry in /proc, which names the folder it holds.
Result<void, OsError> tighten_folder(int fd, bool bare) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(last_os_error());
  if ((info.st_mode & 07777) == 0700) return {};
  if (auto failure = detail::file_step_check(FileStep::tighten_folder)) return unexpected(*failure);
  const int changed =
      bare ? ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0700) : ::fchmod(fd, 0700);
  if (changed != 0) return unexpected(last_os_error());
  return {};
}

}  // namespace

Result<void, OsError> make_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    detail::file_step_done();
    return {};
  }
  if (errno != EEXIST) return unexpected(last_os_error());
  // The folder itself, through a handle: a link, there now or swapped in after this look, is
  // never followed, so no other folder is changed in its stead. One of this user's that it may
  // not read (chmod would tighten it) is held by a bare handle.
  int fd = open_folder(path, O_RDONLY);
  const bool bare = fd < 0 && errno == EACCES;
  if (bare) fd = open_folder(path, O_PATH);
  // A link in its place answers ELOOP: refused as anything else but a folder is.
  if (fd < 0) return unexpected(errno == ELOOP ? os_error(ENOTDIR) : last_os_error());
  Result<void, OsError> answer = tighten_folder(fd, bare);
  ::close(fd);
  return answer;
}

Result<void, OsError> make_private_data_folder(const std::filesystem::path& path) {
  QUORIN_TRY_VOID(create_folders(path.parent_path()));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return make_private_folder(path);
  // A data folder moved elsewhere, with a link left in its place: the data is where it leads.
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) return unexpected(last_os_error());
  const std::filesystem::path folder(target);
  std::free(target);
  return make_private_folder(folder);
}

Result<std::filesystem::path, OsError> create_unique_private_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(last_os_error());  // made 0700
  detail::file_step_done();
  return std::filesystem::path(pattern);
}

// Linux removes files and folders that are open, the lock file among them: the lock is held
// until the whole folder is gone.
Result<void, OsError> remove_locked_folder(const std::filesystem::path& folder, LockFile& lock) {
  Result<void, OsError> removed = remove_tree(folder, PlainFile::keep);
  lock.close();
  return removed;
}

}  // namespace quorin::platform
