/*
 * Wraps POSIX descriptors in File, which owns one at a time and uses -1 for none. The opening
 * functions try again when a signal interrupts them, and set O_CLOEXEC so that started programs do
 * not inherit the descriptor. Reads, writes and flushes first ask file_step_check(), whose error
 * stands in for the step; steps that change the file system report through file_step_done().
 * Failures of system calls are returned as values taken from errno, so nothing may disturb errno
 * before it is read.
 */
#include "quorin/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

Result<File, OsError> failed_open() {
  return unexpected(last_os_error());
}

}  // namespace

File::~File() {
  if (handle_ >= 0) ::close(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were not closed here; the self-assignment test above
    // keeps the object from closing the one it should keep.
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

bool File::is_open() const {
  return handle_ >= 0;
}

// May return fewer bytes than asked, so callers loop; for a nonzero size, zero means the end of
// the file.
Result<std::size_t, OsError> File::read(char* data, std::size_t size) {
  if (auto failure = detail::file_step_check(FileStep::read)) return unexpected(*failure);
  for (;;) {
    ssize_t got = ::read(handle_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Result<void, OsError> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto failure = detail::file_step_check(FileStep::write)) return unexpected(*failure);
    ssize_t put = ::write(handle_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    // write() may take only part of the bytes, so the rest goes round again, with its own check
    // and notice.
    bytes.remove_prefix(static_cast<std::size_t>(put));
    detail::file_step_done();
  }
  return {};
}

Result<void, OsError> File::flush() {
  if (auto failure = detail::file_step_check(FileStep::flush)) return unexpected(*failure);
  while (::fsync(handle_) != 0) {
    if (errno != EINTR) return unexpected(last_os_error());
  }
  detail::file_step_done();
  return {};
}

Result<void, OsError> File::close() {
  if (handle_ < 0) return {};
  // Set to -1 first, so that neither the destructor nor a second close() touches a number the
  // system may have given out again.
  int fd = std::exchange(handle_, -1);
  // The descriptor is gone whatever close answers, so EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) return unexpected(last_os_error());
  return {};
}

bool is_not_found(const OsError& error) {
  return error.code == ENOENT;
}

Result<File, OsError> open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed_open();
  return File(fd);
}

Result<File, OsError> open_regular_file(const std::filesystem::path& path) {
  int fd;
  // Without O_NONBLOCK, opening a pipe would wait for a writer; on a regular file it does nothing.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed_open();
  // Owned from here on, so the error returns below close it too.
  File file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return unexpected(last_os_error());
  // A folder opens for reading without complaint, so it has to be refused here. The status comes
  // from the descriptor, not the path, so it describes the very file that will be read.
  if (S_ISDIR(status.st_mode)) return unexpected(os_error(EISDIR));
  if (!S_ISREG(status.st_mode)) return unexpected(not_regular_file_error());
  return file;
}

OsError not_regular_file_error() {
  return OsError{EINVAL, "Not a regular file"};
}

OsError too_large_error() {
  return os_error(EFBIG);
}

// A new file is this user's alone whatever the umask (an existing one keeps its mode).
Result<File, OsError> create_for_writing(const std::filesystem::path& path) {
  int fd;
  do {
    // O_TRUNC empties an existing file at once, before anything is written.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed_open();
  detail::file_step_done();
  return File(fd);
}

}  // namespace quorin::platform
