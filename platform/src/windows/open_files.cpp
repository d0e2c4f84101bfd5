#include "quorin/platform/open_files.h"

#include <windows.h>

#include <string_view>

namespace quorin::platform {
namespace {

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A read that shares reading (and deletion) only is refused while any handle may write the
// file. The probe is closed at once; meanwhile a writer opening the file is refused too, which
// SQLite retries, and a file may still be deleted or renamed.
bool refuses_shared_read(const std::filesystem::path& file) {
  HANDLE probe = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(probe);
  return false;  // or gone meanwhile, or not ours to read: nothing to wait for
}

// The folder's files and those of its folders; links and junctions are not entered.
Result<bool, OsError> has_file_refusing_shared_read(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return false;  // removed meanwhile
    return unexpected(os_error(static_cast<int>(error)));
  }
  Result<bool, OsError> found = false;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const std::filesystem::path path = folder / data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      found = has_file_refusing_shared_read(path);
    } else {
      found = refuses_shared_read(path);
    }
    if (!found || *found) break;
  } while (FindNextFileW(find, &data));
  const DWORD error = found && !*found ? GetLastError() : ERROR_NO_MORE_FILES;
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return unexpected(os_error(static_cast<int>(error)));
  return found;
}

}  // namespace

Result<bool, OsError> has_file_open_for_writing(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return false;
    return unexpected(os_error(static_cast<int>(error)));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return has_file_refusing_shared_read(folder);
}

}  // namespace quorin::platform
