#include "quorin/platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

// The disk's write-back is started for every this many bytes appended, and the one started a
// step earlier is waited for then: the disk writes while the pieces arrive, and at most two steps
// are in the cache and not yet on the disk, which is all that the closing flush waits for.
constexpr std::uint64_t kWriteBackBytes = 2 * 1024 * 1024;

// One call of the disk's write-back over `length` bytes at `at`.
Result<void, OsError> write_back(int fd, std::uint64_t at, std::uint64_t length, unsigned flags,
                                 FileStep step) {
  if (auto failure = detail::file_step_check(step)) return unexpected(*failure);
  if (::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(length), flags) != 0) {
    return unexpected(last_os_error());
  }
  return {};
}

}  // namespace

// Through the page cache, where the kernel's write-back keeps the disk busy with many requests at
// once (writes around the cache go one at a time). A step that is on the disk leaves the cache at
// once, so that the next steps reuse its pages: the download takes no new memory whatever its
// size (on a virtual machine whose host takes back freed memory, new pages cost several times the
// copy into them), and the cache keeps what others use.
Result<void, OsError> PrivateFile::append(std::span<const char> bytes) {
  const int fd = file_.native();
  while (!bytes.empty()) {
    if (auto failure = detail::file_step_check(FileStep::write)) return unexpected(*failure);
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    written_ += static_cast<std::uint64_t>(put);
    detail::file_step_done();
  }
  // A write-back error is the file's failure: the write-back reports it once and takes it, so
  // the flush after it would succeed over pages that never reached the disk.
  while (written_ - written_back_ >= kWriteBackBytes) {
    const std::uint64_t step = kWriteBackBytes;
    const std::uint64_t at = written_back_;
    QUORIN_TRY_VOID(write_back(fd, at, step, SYNC_FILE_RANGE_WRITE, FileStep::write_back_start));
    if (at >= step) {
      QUORIN_TRY_VOID(write_back(
          fd, at - step, step,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER,
          FileStep::write_back_wait));
      // A hint alone: pages that stay in the cache cost memory, never the file.
      ::posix_fadvise(fd, static_cast<off_t>(at - step), static_cast<off_t>(step),
                      POSIX_FADV_DONTNEED);
    }
    written_back_ += kWriteBackBytes;
  }
  return {};
}

Result<void, OsError> PrivateFile::flush() {
  return file_.flush();
}

Result<void, OsError> PrivateFile::close_as_program() {
  if (::fchmod(file_.native(), 0700) != 0) return unexpected(last_os_error());
  return file_.close();
}

Result<PrivateFile, OsError> create_private_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_os_error());
  detail::file_step_done();
  return PrivateFile(File(fd));
}

}  // namespace quorin::platform
