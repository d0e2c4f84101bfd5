#include "quorin/platform/file_identity.h"

#include <windows.h>

#include <cstring>

namespace quorin::platform {
namespace {

Result<FILE_ID_INFO, OsError> identity_of(HANDLE file) {
  FILE_ID_INFO identity{};
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &identity, sizeof identity)) {
    return unexpected(last_os_error());
  }
  return identity;
}

}  // namespace

Result<bool, OsError> is_file_at(NativeFile open, const std::filesystem::path& path) {
  const FILE_ID_INFO held = QUORIN_TRY(identity_of(open));
  // No access asked but the attributes', every sharing allowed: the open disturbs no other
  // handle. The entry itself, not what a link at it names.
  HANDLE named = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file deleted while still open refuses every open with "access denied" until its last
    // handle closes: it is no longer the path's.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) {
      return false;
    }
    return unexpected(os_error(static_cast<int>(error)));
  }
  const Result<FILE_ID_INFO, OsError> at_path = identity_of(named);
  CloseHandle(named);
  if (!at_path) return unexpected(at_path.error());
  return held.VolumeSerialNumber == at_path->VolumeSerialNumber &&
         std::memcmp(&held.FileId, &at_path->FileId, sizeof held.FileId) == 0;
}

}  // namespace quorin::platform
