// An open file of the operating system, read or written in pieces. Every handle this project opens
// is kept from child processes (close-on-exec on Linux, not inheritable on Windows).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

#if defined(_WIN32)
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;  // file descriptor
#endif

// Move-only owner of one open file; the destructor closes it, ignoring errors. Any thread may use
// it, one at a time.
class File {
 public:
  File() = default;
  // Takes ownership of an open handle.
  explicit File(NativeFile handle) : handle_(handle) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const;

  // Reads up to `size` bytes into `data`; 0 at the end of the file. EINTR is retried.
  Result<std::size_t, OsError> read(char* data, std::size_t size);
  // Writes all of `bytes`, continuing after short writes.
  Result<void, OsError> write_all(std::string_view bytes);
  // Writes the file's data through to the disk (fsync / FlushFileBuffers).
  Result<void, OsError> flush();
  // Closes the file and reports the system's answer; closing a closed File succeeds.
  Result<void, OsError> close();

  NativeFile native() const { return handle_; }

 private:
#if defined(_WIN32)
  NativeFile handle_ = reinterpret_cast<NativeFile>(-1);  // INVALID_HANDLE_VALUE
#else
  NativeFile handle_ = -1;
#endif
};

// Whether the error says that the file (or a folder on its way) does not exist.
bool is_not_found(const OsError& error);

// Opens an existing file for reading.
Result<File, OsError> open_for_reading(const std::filesystem::path& path);

// Opens an existing regular file for reading; a link to one is followed. Anything else (a folder,
// a device, a pipe) is refused without waiting on it: a pipe is opened without blocking and its
// type checked on the open handle, so it cannot be swapped in between a check and the open.
Result<File, OsError> open_regular_file(const std::filesystem::path& path);

// Opens a file for writing, creating it or truncating the one that exists. A new file is this
// user's alone (mode 0600 on Linux whatever the umask; on Windows what its folder gives).
Result<File, OsError> create_for_writing(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file) of at most `limit` bytes; a longer
// one is refused with too_large_error() after reading no more than `limit` + 1 bytes.
Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit);

// The refusals of the whole-file reading, which are not the system's own errors: "Not a regular
// file" (with the code of an invalid argument) and the system's "file too large".
OsError not_regular_file_error();
OsError too_large_error();
bool is_too_large(const OsError& error);

// Writes `bytes` as the whole content of `path` (created or truncated) and flushes it to the disk
// before closing, so that a rename that follows never publishes a file whose data is not there.
Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorin::platform
