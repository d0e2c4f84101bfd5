// A new file of this user's alone, written once from its start to its end and then closed as a
// program: the downloaded installer. Both forms write every piece, of any length at any address,
// through the cache, and the disk's write-back runs while the pieces arrive: on Linux the file
// starts it every few MiB and gives each part that is on the disk back to the system, on Windows
// the system's lazy writer writes behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Move-only; the destructor closes the file, ignoring errors. Any thread may use it, one at a time,
// except that one thread may flush while another appends (on Windows the two take turns).
class PrivateFile {
 public:
  PrivateFile() = default;

  bool is_open() const { return file_.is_open(); }

  // Appends all of `bytes`. On Linux an error of the write-back that it begins or waits for is
  // its error too, as the flush after it would no longer see it.
  Result<void, OsError> append(std::span<const char> bytes);
  // Writes everything appended so far through to the disk.
  Result<void, OsError> flush();
  // Closes the complete file so that its owner may run it (mode 0700 on Linux; on Windows the
  // access list already grants it).
  Result<void, OsError> close_as_program();

 private:
  friend Result<PrivateFile, OsError> create_private_file(const std::filesystem::path& path);
  explicit PrivateFile(File file) : file_(std::move(file)) {}

  File file_;
  std::uint64_t written_ = 0;  // bytes appended
#if !defined(_WIN32)
  std::uint64_t written_back_ = 0;  // bytes whose write-back has been started
#endif
};

// Creates the file `path`, which must not exist (a link there is refused too), readable and
// writable by this user alone, and opens it for writing; other handles may read it meanwhile.
Result<PrivateFile, OsError> create_private_file(const std::filesystem::path& path);

}  // namespace quorin::platform
