// Whether a file under a folder is still open for writing. A program that hands a folder to a
// library writing on threads of its own (the web engine's stores) waits for this to turn false
// before it ends, so that the last writes are on disk.
#pragma once

#include <filesystem>
#include <span>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// True while a file anywhere under `folder` is open for writing: by this process on Linux (its
// descriptors), by any process on Windows (a file that refuses a read sharing reading only,
// which is also one held open without sharing reading). Files under `left_out` (folders below
// `folder`, present or not) do not count. Links below the folder are not followed on Windows.
// A folder that does not exist has none.
Result<bool, OsError> has_file_open_for_writing(
    const std::filesystem::path& folder, std::span<const std::filesystem::path> left_out = {});

}  // namespace quorin::platform
