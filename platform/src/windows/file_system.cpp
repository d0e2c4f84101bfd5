/*
 * Creates, renames, removes and lists folders and files through Win32 calls, returning failures as
 * OsError. Public calls that create or rename ask file_step_check once at the start, before
 * anything is touched, while file_step_done follows the single changes, so one call can report
 * several. Removal treats an entry that is already missing as done, so it can be repeated or run
 * beside another remover. GetLastError is read before any clean-up call that could overwrite it.
 */
#include "quorin/platform/file_system.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_step_hook.h"
#include "quorin/platform/paths.h"

namespace quorin::platform {
namespace {

// Reads the thread's last error, so it has to be called before another system call can replace it.
Result<void, OsError> failed() {
  return unexpected(last_os_error());
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string to_utf8(const wchar_t* text) {
  // The length of -1 makes the size include the terminating NUL: "abc" measures 4 and ends as 3
  // after the pop_back.
  int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};  // empty, or not valid UTF-16 (a lone surrogate)
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

Result<void, OsError> delete_file(const std::filesystem::path& path, DWORD attributes) {
  if (DeleteFileW(path.c_str())) return {};
  DWORD error = GetLastError();
  if (is_missing(error)) return {};
  // The system refuses to delete a read-only file, so the attribute is dropped and the deletion
  // tried once more. If that does not help either, the error of the first try is returned.
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
      DeleteFileW(path.c_str())) {
    return {};
  }
  return unexpected(os_error(static_cast<int>(error)));
}

// Removes one entry whose attributes are known. A reparse point (a link or junction) is removed
// itself and never entered.
Result<void, OsError> remove_entry(const std::filesystem::path& path, DWORD attributes) {
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A real folder must be emptied before RemoveDirectoryW accepts it, so its entries are removed
  // first, depth first. The listing already supplies each child's attributes, which saves a query
  // per entry.
  if (folder && !link) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return failed();
    Result<void, OsError> answer;
    do {
      if (is_dot_or_dot_dot(data.cFileName)) continue;
      answer = remove_entry(path / data.cFileName, data.dwFileAttributes);
      if (!answer) break;
    } while (FindNextFileW(find, &data));
    // The last error means something only when FindNextFileW ended the loop. After a break the
    // failure is already in answer, and the placeholder keeps the check below quiet.
    DWORD error = answer ? GetLastError() : ERROR_NO_MORE_FILES;
    // Closed before the folder is removed, since an open search keeps the folder in use.
    FindClose(find);
    if (!answer) return answer;
    if (error != ERROR_NO_MORE_FILES) return unexpected(os_error(static_cast<int>(error)));
  }
  // Links to folders carry the directory attribute too and need RemoveDirectoryW, which takes away
  // the link alone; links to files go through delete_file.
  if (folder) {
    if (!RemoveDirectoryW(path.c_str()) && !is_missing(GetLastError())) return failed();
  } else {
    QUORIN_TRY_VOID(delete_file(path, attributes));
  }
  // Reported per entry: a folder with two files makes three steps, the folder last.
  detail::file_step_done();
  return {};
}

// FileRenameInfoEx, which the headers declare only for Windows 10 1607 and later builds.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The rename with POSIX semantics (Windows 10 and later, on NTFS): it also replaces a target that
// a reader holds open, as our readers share deletion, where the classic rename is refused while
// any handle to the target is open. Nothing when the system or the file system does not offer
// it (Wine, FAT), so that the caller falls back to the classic rename.
std::optional<Result<void, OsError>> rename_replacing_posix(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
  // With no root directory given below, the new name has to be a full path.
  auto target = make_absolute(to);
  if (!target) return Result<void, OsError>(unexpected(target.error()));
  const std::wstring& name = target->native();
  // Renaming through a handle needs DELETE access, and backup semantics let the source be a folder
  // as well.
  HANDLE source = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (source == INVALID_HANDLE_VALUE) return failed();
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  // The structure ends in a one-character array that the name runs past, so room for the name is
  // added: 10 characters add 20 bytes. The length field counts bytes too.
  std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, name.data(), name_bytes);
  const BOOL renamed = SetFileInformationByHandle(source, kFileRenameInfoEx, rename,
                                                  static_cast<DWORD>(storage.size()));
  // Saved before CloseHandle, which may change it.
  const DWORD error = GetLastError();
  CloseHandle(source);
  if (renamed) return Result<void, OsError>();
  // These codes say that this kind of rename is not offered. Any other error is a real refusal and
  // is returned, so the caller does not try the classic rename after it.
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_FUNCTION) {
    return std::nullopt;
  }
  return Result<void, OsError>(unexpected(os_error(static_cast<int>(error))));
}

// create_folders below the step check, which the call asks once, not once per parent.
Result<void, OsError> make_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (CreateDirectoryW(path.c_str(), nullptr)) {
    detail::file_step_done();
    return {};
  }
  DWORD error = GetLastError();
  // The name is taken: a folder there is success, a file in the way is an error.
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return unexpected(os_error(static_cast<int>(error)));
  }
  // Only a missing parent is worth going on for. For a\b\c where just a exists, creating c fails,
  // the recursion creates b, and the second try creates c, which makes two steps.
  if (error != ERROR_PATH_NOT_FOUND) return unexpected(os_error(static_cast<int>(error)));
  std::filesystem::path parent = path.parent_path();
  // A root is its own parent, so without this check the recursion would not end.
  if (parent.empty() || parent == path) return unexpected(os_error(static_cast<int>(error)));
  QUORIN_TRY_VOID(make_folders(parent));
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    // Somebody else created it between the two tries; the repeated call checks that it is a
    // folder.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return make_folders(path);
    return failed();
  }
  detail::file_step_done();
  return {};
}

}  // namespace

Result<void, OsError> create_folders(const std::filesystem::path& path) {
  if (auto failure = detail::file_step_check(FileStep::create_folders)) {
    return unexpected(*failure);
  }
  return make_folders(path);
}

Result<void, OsError> rename_replacing(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  if (auto failure = detail::file_step_check(FileStep::rename)) return unexpected(*failure);
  // Three outcomes: no value leads to the classic rename, an error is returned as it is, and
  // success skips MoveFileExW.
  const std::optional<Result<void, OsError>> posix = rename_replacing_posix(from, to);
  if (posix && !*posix) return *posix;
  if (!posix &&
      !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed();
  }
  detail::file_step_done();
  return {};
}

Result<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (auto failure = detail::file_step_check(FileStep::rename)) return unexpected(*failure);
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return failed();
  detail::file_step_done();
  return {};
}

// Renames here are written through (MOVEFILE_WRITE_THROUGH), so a folder has nothing left to
// flush; the folder is only opened to report one that is missing.
Result<void, OsError> flush_folder(const std::filesystem::path& path) {
  HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return failed();
  CloseHandle(folder);
  detail::file_step_done();
  return {};
}

Result<void, OsError> remove_tree(const std::filesystem::path& path, PlainFile plain_file) {
  DWORD attributes = GetFileAttributesW(path.c_str());  // of a link itself, not its target
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (is_missing(error)) return {};
    return unexpected(os_error(static_cast<int>(error)));
  }
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // With PlainFile::keep a plain file is refused with the error for something that is not a
  // folder. A link to a file passes and is itself removed.
  if (!folder && !link && plain_file == PlainFile::keep) {
    return unexpected(os_error(ERROR_DIRECTORY));
  }
  return remove_entry(path, attributes);
}

// Lists one level, in the order the system gives. An error midway returns no partial list.
Result<std::vector<FolderEntry>, OsError> list_folder(const std::filesystem::path& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  std::vector<FolderEntry> entries;
  do {
    if (is_dot_or_dot_dot(data.cFileName)) continue;
    // A name that is not valid UTF-16 becomes an empty text, while the path keeps the original
    // name.
    entries.push_back(FolderEntry{to_utf8(data.cFileName), path / data.cFileName});
  } while (FindNextFileW(find, &data));
  DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return unexpected(os_error(static_cast<int>(error)));
  return entries;
}

}  // namespace quorin::platform
