/*
 * Creates, renames, flushes, lists and removes folders through Linux calls, and returns failures
 * as OsError values built from errno. Listing and removal share open_folder, which refuses a link
 * as the last path component, and read_names, which owns the descriptor it is given. Below its top
 * folder, remove_tree works from open descriptors instead of rebuilt paths, so a folder renamed
 * midway does not redirect it. An error must be read from errno before a cleanup call such as
 * close can overwrite it.
 */
#include "quorin/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "file_step_hook.h"
#include "quorin/platform/file.h"

namespace quorin::platform {
namespace {

Result<void, OsError> failed() {
  return unexpected(last_os_error());
}

// `at` is an open folder or AT_FDCWD. O_NOFOLLOW covers the last component only: links earlier in
// `name` are still followed.
int open_folder(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_dot_or_dot_dot(std::string_view name) {
  return name == "." || name == "..";
}

// The names inside the open folder `fd`, which this takes over and closes.
Result<std::vector<std::string>, OsError> read_names(int fd) {
  if (fd < 0) return unexpected(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    OsError error = last_os_error();
    ::close(fd);
    return unexpected(std::move(error));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!is_dot_or_dot_dot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return unexpected(os_error(read_errno));
  return names;
}

// Empties the folder `name` inside `at` without following links. The names are read first and
// removed afterwards, so the listing never runs over a folder that is changing under it.
Result<void, OsError> remove_inside(int at, const char* name) {
  int fd = open_folder(at, name);
  if (fd < 0) return failed();
  // read_names closes what it gets, so it gets a duplicate and `fd` stays open for the calls
  // below. A failed duplication arrives as -1, and read_names reports its errno.
  auto listed = read_names(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listed) {
    ::close(fd);
    return unexpected(std::move(listed).error());
  }
  std::vector<std::string> names = std::move(listed).value();
  Result<void, OsError> answer;
  for (const std::string& entry : names) {
    struct stat info {};
    if (::fstatat(fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      answer = failed();
      break;
    }
    // A link to a folder shows here as a link, so it is unlinked below, not entered. Each level of
    // nesting keeps one descriptor open.
    if (S_ISDIR(info.st_mode)) {
      if (auto inner = remove_inside(fd, entry.c_str()); !inner) {
        answer = std::move(inner);
        break;
      }
    }
    if (::unlinkat(fd, entry.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      answer = failed();
      break;
    }
    detail::file_step_done();
  }
  ::close(fd);
  return answer;
}

// This user's alone whatever the umask, as the folders of the person's profile are on Windows:
// another user who could read the data folder's files could also take their locks.
constexpr mode_t kFolderMode = 0700;

// create_folders below the step check, which the call asks once, not once per parent.
Result<void, OsError> make_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), kFolderMode) == 0) {
    detail::file_step_done();
    return {};
  }
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    // stat follows links, so a link to a folder passes as an existing folder; a plain file of that
    // name stays EEXIST.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return unexpected(os_error(EEXIST));
  }
  if (error != ENOENT) return unexpected(os_error(error));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return unexpected(os_error(error));
  // With only /a present, /a/b/c fails with ENOENT, this call makes /a/b, and the mkdir below
  // makes c.
  QUORIN_TRY_VOID(make_folders(parent));
  if (::mkdir(path.c_str(), kFolderMode) != 0) {
    // Made meanwhile by another process, or as the parent when `path` ends in a separator (a/b/
    // has the parent a/b). Starting over checks that it is a folder.
    if (errno == EEXIST) return make_folders(path);
    return failed();
  }
  detail::file_step_done();
  return {};
}

}  // namespace

Result<void, OsError> create_folders(const std::filesystem::path& path) {
  if (auto failure = detail::file_step_check(FileStep::create_folders)) {
    return unexpected(*failure);
  }
  return make_folders(path);
}

Result<void, OsError> rename_replacing(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  if (auto failure = detail::file_step_check(FileStep::rename)) return unexpected(*failure);
  if (::rename(from.c_str(), to.c_str()) != 0) return failed();
  detail::file_step_done();
  return {};
}

Result<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (auto failure = detail::file_step_check(FileStep::rename)) return unexpected(*failure);
  // The kernel checks and renames in one step, so a target that appears at the last moment gives
  // EEXIST and is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return failed();
  }
  detail::file_step_done();
  return {};
}

// Puts the folder's entries on the disk, such as a name just renamed into it; the files' contents
// need their own flush.
Result<void, OsError> flush_folder(const std::filesystem::path& path) {
  int fd = open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) return failed();
  int answer;
  do {
    answer = ::fsync(fd);
  } while (answer != 0 && errno == EINTR);
  OsError error = answer != 0 ? last_os_error() : OsError{};
  ::close(fd);
  if (answer != 0) return unexpected(std::move(error));
  detail::file_step_done();
  return {};
}

// A missing path counts as success. A link is removed itself, not its target, even with
// PlainFile::keep, which refuses other non-folders with ENOTDIR.
Result<void, OsError> remove_tree(const std::filesystem::path& path, PlainFile plain_file) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return failed();
  }
  if (S_ISDIR(info.st_mode)) {
    QUORIN_TRY_VOID(remove_inside(AT_FDCWD, path.c_str()));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failed();
    detail::file_step_done();
    return {};
  }
  if (plain_file == PlainFile::keep && !S_ISLNK(info.st_mode)) return unexpected(os_error(ENOTDIR));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed();
  detail::file_step_done();
  return {};
}

Result<std::vector<FolderEntry>, OsError> list_folder(const std::filesystem::path& path) {
  int fd = open_folder(AT_FDCWD, path.c_str());
  if (fd < 0) return unexpected(last_os_error());
  std::vector<std::string> names = QUORIN_TRY(read_names(fd));
  std::vector<FolderEntry> entries;
  entries.reserve(names.size());
  for (std::string& name : names) {
    // Built before the next line moves `name` away.
    std::filesystem::path entry_path = path / name;
    entries.push_back(FolderEntry{std::move(name), std::move(entry_path)});
  }
  return entries;
}

}  // namespace quorin::platform
