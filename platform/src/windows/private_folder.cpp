#include "quorin/platform/private_folder.h"

#include <aclapi.h>
#include <windows.h>

#include <random>
#include <string>

#include "file_step_hook.h"
#include "owner_only_security.h"
#include "quorin/platform/file_system.h"

namespace quorin::platform {
namespace {

constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

std::wstring random_suffix(std::random_device& random) {
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kNameCharacters - 2);
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(static_cast<wchar_t>(kNameCharacters[pick(random)]));
  return suffix;
}

}  // namespace

Result<void, OsError> make_private_folder(const std::filesystem::path& path) {
  OwnerOnlySecurity security;
  QUORIN_TRY_VOID(security.build());
  if (CreateDirectoryW(path.c_str(), security.attributes())) {
    detail::file_step_done();
    return {};
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) return unexpected(last_os_error());
  // A folder made by someone else, or before: its access list is replaced, never widened. The
  // handle is of the entry itself, so a link cannot be swapped in after the check.
  HANDLE folder =
      CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD error = ERROR_SUCCESS;
  if (!GetFileInformationByHandle(folder, &information)) {
    error = GetLastError();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
             (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ERROR_DIRECTORY;
  } else {
    error = SetSecurityInfo(folder, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, security.access_list(), nullptr);
  }
  CloseHandle(folder);
  if (error != ERROR_SUCCESS) return unexpected(os_error(static_cast<int>(error)));
  return {};
}

// The person's profile already keeps every other user out of LocalAppData. Its access list is
// kept: the owner-only form would take the system's and the administrators' entries off the
// folder and everything under it.
Result<void, OsError> make_private_data_folder(const std::filesystem::path& path) {
  return create_folders(path);
}

Result<std::filesystem::path, OsError> create_unique_private_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
  OwnerOnlySecurity security;
  QUORIN_TRY_VOID(security.build());
  const std::filesystem::path stem = std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(prefix.data()), prefix.size()));
  std::random_device random;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::filesystem::path folder = parent / (stem.native() + random_suffix(random));
    if (CreateDirectoryW(folder.c_str(), security.attributes())) {
      detail::file_step_done();
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return unexpected(last_os_error());
  }
  return unexpected(os_error(ERROR_ALREADY_EXISTS));
}

// A file deleted while a handle to it is open lingers until that handle closes, and with it the
// folder: the lock file, held through the first pass, goes in the second. A file that another
// process keeps open without shared deletion (a program running from the folder) fails both.
Result<void, OsError> remove_locked_folder(const std::filesystem::path& folder, LockFile& lock) {
  const Result<void, OsError> held = remove_tree(folder, PlainFile::keep);
  lock.close();
  if (held) return held;
  return remove_tree(folder, PlainFile::keep);
}

}  // namespace quorin::platform
