/*
 * Opens, reads, writes and closes files over Win32 handles. A File owns one handle, with
 * INVALID_HANDLE_VALUE standing for none, and a move hands it on so that a single object closes
 * it. Reading, writing and flushing first ask file_step_check, whose failure is returned before
 * the system is called. Changes that succeeded are reported through file_step_done.
 */
#include "quorin/platform/file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "file_step_hook.h"

namespace quorin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

File::~File() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close the handle and then keep it.
  if (this != &other) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

bool File::is_open() const {
  return handle_ != INVALID_HANDLE_VALUE;
}

// May give fewer bytes than asked for; zero for a nonempty buffer means the end of the data.
Result<std::size_t, OsError> File::read(char* data, std::size_t size) {
  if (auto failure = detail::file_step_check(FileStep::read)) return unexpected(*failure);
  DWORD got = 0;
  // The count must fit a DWORD: uncapped, a size of 4 GiB would be cast to 0 and look like the end
  // of the file.
  if (!ReadFile(handle_, data, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, nullptr)) {
    DWORD error = GetLastError();
    // A pipe whose writing end has closed counts as ended, not as failed.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return unexpected(os_error(static_cast<int>(error)));
  }
  return static_cast<std::size_t>(got);
}

// Each piece has its own step check, so a failure can leave earlier pieces written. Empty input
// succeeds without a check.
Result<void, OsError> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto failure = detail::file_step_check(FileStep::write)) return unexpected(*failure);
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxPiece)),
                   &put, nullptr)) {
      return unexpected(last_os_error());
    }
    // Advances by what was really written, which may be less than the piece asked for.
    bytes.remove_prefix(put);
    detail::file_step_done();
  }
  return {};
}

Result<void, OsError> File::flush() {
  if (auto failure = detail::file_step_check(FileStep::flush)) return unexpected(*failure);
  if (!FlushFileBuffers(handle_)) return unexpected(last_os_error());
  detail::file_step_done();
  return {};
}

Result<void, OsError> File::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return {};
  // The handle is given up before closing, so the destructor cannot close it a second time, even
  // when CloseHandle fails.
  HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (!CloseHandle(handle)) return unexpected(last_os_error());
  return {};
}

bool is_not_found(const OsError& error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

// Handles are created without security attributes, so child processes never inherit them.
Result<File, OsError> open_for_reading(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return File(handle);
}

Result<File, OsError> open_regular_file(const std::filesystem::path& path) {
  // A folder is refused by CreateFileW itself (no backup semantics asked for).
  File file = QUORIN_TRY(open_for_reading(path));
  const DWORD type = GetFileType(file.native());
  // FILE_TYPE_UNKNOWN is both a valid answer and the sign of a failure; only the last error tells
  // them apart.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return unexpected(last_os_error());
  }
  if (type != FILE_TYPE_DISK) return unexpected(not_regular_file_error());
  return file;
}

OsError not_regular_file_error() {
  return OsError{ERROR_BAD_FILE_TYPE, "Not a regular file"};
}

OsError too_large_error() {
  return os_error(ERROR_FILE_TOO_LARGE);
}

Result<File, OsError> create_for_writing(const std::filesystem::path& path) {
  // Others may read, rename or delete the file meanwhile, but a second writer is refused.
  // CREATE_ALWAYS empties an existing file.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  detail::file_step_done();
  return File(handle);
}

}  // namespace quorin::platform
