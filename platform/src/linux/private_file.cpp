#include "quorin/platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

// The disk's write-back of buffered pieces is started every this many bytes, so that the closing
// flush finds little left to write.
constexpr std::uint64_t kWriteBackBytes = 8 * 1024 * 1024;

bool is_aligned(std::uint64_t value) {
  return value % kPrivateFileAlignment == 0;
}

// Switches the descriptor between writing around the page cache (O_DIRECT) and through it;
// a file system that refuses the flag is written through the cache from then on.
void use_direct(int fd, bool direct, bool& direct_now, bool& refused) {
  if (direct == direct_now || (direct && refused)) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0) {
    direct_now = direct;
  } else if (direct) {
    refused = true;
  }
}

}  // namespace

// Bytes going around the page cache: the copy into the cache and its write-back would cost the
// processor as much again as hashing them.
Result<void, OsError> PrivateFile::append(std::span<const char> bytes) {
  const int fd = file_.native();
  while (!bytes.empty()) {
    const bool aligned = is_aligned(reinterpret_cast<std::uintptr_t>(bytes.data())) &&
                         is_aligned(bytes.size()) && is_aligned(written_);
    use_direct(fd, aligned, direct_, direct_refused_);
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {
        // The file system took the flag but not the write: through the cache from here on.
        direct_refused_ = true;
        use_direct(fd, false, direct_, direct_refused_);
        continue;
      }
      return unexpected(last_os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    written_ += static_cast<std::uint64_t>(put);
    detail::file_step_done();
  }
  if (!direct_ && written_ - written_back_ >= kWriteBackBytes) {
    // Only a hint: the flush still decides that the file is on the disk.
    ::sync_file_range(fd, static_cast<off_t>(written_back_),
                      static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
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
