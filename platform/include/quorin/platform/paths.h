// Where this user's application data lives, and absolute paths by the rules of the system the
// program runs on. Any thread may call; nothing here touches the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// The user's local application data folder: the known folder LocalAppData on Windows
// (SHGetKnownFolderPath), on Linux $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share ($HOME, else the account's home folder). The error is a sentence.
Result<std::filesystem::path, std::string> local_app_data_folder();

// Whether the UTF-8 `path` is absolute on this system: the Windows rule below on Windows, a
// leading "/" on Linux.
bool is_absolute_path(std::string_view path);

// The Windows rule, on every system: a drive letter with a root ("C:\..."), a UNC path
// ("\\server\share\..."), or a device or verbatim path ("\\.\...", "\\?\..."); "/" counts as a
// separator as Windows takes it. A root alone ("\games"), a drive alone ("C:games") or neither
// ("games") is not absolute.
bool is_windows_absolute_path(std::string_view path);

// `path` made absolute against the current folder by this system's rules. Windows resolves as
// GetFullPathNameW does ("\games" on the current drive, "C:games" against that drive's current
// folder, "." and ".." removed); Linux joins a relative path to the current folder and leaves
// an absolute one as it is. An empty path is refused.
Result<std::filesystem::path, OsError> make_absolute(const std::filesystem::path& path);

}  // namespace quorin::platform
