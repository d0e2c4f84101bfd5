#include "quorin/platform/open_files.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

// The path with a trailing separator dropped, in the system's separators.
std::wstring normal_text(const std::filesystem::path& path) {
  std::wstring text = path.lexically_normal().native();
  while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  return text;
}

// File names compare without regard to case, as the file system does.
bool is_left_out(const std::filesystem::path& folder, const std::vector<std::wstring>& left_out) {
  const std::wstring text = normal_text(folder);
  return std::ranges::any_of(left_out, [&](const std::wstring& below) {
    return CompareStringOrdinal(text.c_str(), -1, below.c_str(), -1, TRUE) == CSTR_EQUAL;
  });
}

// The folder's files and those of its folders but those left out; links and junctions are not
// entered.
Result<bool, OsError> has_file_refusing_shared_read(const std::filesystem::path& folder,
                                                    const std::vector<std::wstring>& left_out) {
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
      if (is_left_out(path, left_out)) continue;
      found = has_file_refusing_shared_read(path, left_out);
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

Result<bool, OsError> has_file_open_for_writing(const std::filesystem::path& folder,
                                                std::span<const std::filesystem::path> left_out) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return false;
    return unexpected(os_error(static_cast<int>(error)));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  std::vector<std::wstring> left_out_texts;
  for (const std::filesystem::path& below : left_out) left_out_texts.push_back(normal_text(below));
  return has_file_refusing_shared_read(folder, left_out_texts);
}

}  // namespace quorin::platform
