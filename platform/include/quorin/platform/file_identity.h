// Whether an open file is still the one that a path names. A file that is removed, or removed and
// made again under its name, after it was opened keeps its open handle working, but the handle no
// longer reaches the file at the path: a lock taken through it guards nothing there. Files are
// told apart by their device and inode on Linux, their volume serial and file id on Windows.
#pragma once

#include <filesystem>

#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// True when `path` names the file that `open` has open, a last link not followed; false when it
// names another file or nothing (on Windows also a file deleted while a handle still holds it,
// which refuses every open meanwhile). Other errors are the system's. Any thread.
Result<bool, OsError> is_file_at(NativeFile open, const std::filesystem::path& path);

}  // namespace quorin::platform
