#include "quorin/platform/private_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "file_step_hook.h"
#include "owner_only_security.h"

namespace quorin::platform {
namespace {

// The largest piece handed to one WriteFile call.
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

// Through the cache, which the lazy writer writes behind; flush() writes out the rest with
// FlushFileBuffers.
Result<void, OsError> PrivateFile::append(std::span<const char> bytes) {
  while (!bytes.empty()) {
    if (auto failure = detail::file_step_check(FileStep::write)) return unexpected(*failure);
    DWORD put = 0;
    if (!WriteFile(file_.native(), bytes.data(),
                   static_cast<DWORD>(std::min(bytes.size(), kMaxPiece)), &put, nullptr)) {
      return unexpected(last_os_error());
    }
    bytes = bytes.subspan(put);
    written_ += put;
    detail::file_step_done();
  }
  return {};
}

Result<void, OsError> PrivateFile::flush() {
  return file_.flush();
}

Result<void, OsError> PrivateFile::close_as_program() {
  return file_.close();
}

// Other handles may read it (the mapping of the whole-file check) and delete it; nobody else
// may write it.
Result<PrivateFile, OsError> create_private_file(const std::filesystem::path& path) {
  OwnerOnlySecurity security;
  QUORIN_TRY_VOID(security.build());
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  detail::file_step_done();
  return PrivateFile(File(handle));
}

}  // namespace quorin::platform
