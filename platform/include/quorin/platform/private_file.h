// A new file of this user's alone, written once from its start to its end and then closed as a
// program: the downloaded installer. How the bytes reach the disk is each form's own choice, so
// that callers only hand over pieces: on Linux pieces that are aligned (see kPrivateFileAlignment)
// go around the page cache where the file system allows it and the others through it, with the
// disk's write-back started as they go; on Windows every piece goes through the cache and the
// flush writes it all out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Pieces at an address, of a length and at an offset in the file that are all multiples of this
// are written fastest: a page, a multiple of every disk's logical block.
inline constexpr std::size_t kPrivateFileAlignment = 4096;

// Move-only; the destructor closes the file, ignoring errors. Any thread may use it, one at a time.
class PrivateFile {
 public:
  PrivateFile() = default;

  bool is_open() const { return file_.is_open(); }

  // Appends all of `bytes`.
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
  bool direct_ = false;             // the descriptor writes around the page cache
  bool direct_refused_ = false;     // the file system does not allow it
#endif
};

// Creates the file `path`, which must not exist (a link there is refused too), readable and
// writable by this user alone, and opens it for writing; other handles may read it meanwhile.
Result<PrivateFile, OsError> create_private_file(const std::filesystem::path& path);

}  // namespace quorin::platform
