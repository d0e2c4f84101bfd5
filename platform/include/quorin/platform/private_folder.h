// Folders of this user's alone (mode 0700 on Linux; on Windows a protected access list that
// grants the current user alone), for files that no other account may read or swap: the
// downloaded installer. And the removal of such a folder while a lock file inside it is held.
#pragma once

#include <filesystem>
#include <string_view>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Creates the folder `path` (its parent must exist) or takes the one that is there, and leaves it
// this user's alone. Anything else at `path`, a link included, is refused with the system's "not
// a directory" error. Any thread.
Result<void, OsError> make_private_folder(const std::filesystem::path& path);

// Creates the application's data folder `path` with its missing parents, or takes the one that is
// there, and leaves it the person's own as the system means it. Linux: the folder itself is made
// private as make_private_folder makes it (a link to a folder stands for the folder it leads to);
// its parents are made as create_folders makes them and those that exist are left as they are.
// Windows: the folder lies in the person's profile, whose access list keeps out every other user
// and is kept. Any thread.
Result<void, OsError> make_private_data_folder(const std::filesystem::path& path);

// Creates a new folder of this user's alone inside `parent`, named `prefix` followed by six
// random letters and digits, never one that exists already; answers its path. Any thread.
Result<std::filesystem::path, OsError> create_unique_private_folder(
    const std::filesystem::path& parent, std::string_view prefix);

// Removes `folder` with everything in it while `lock`, an open lock file inside it, is held, and
// closes `lock`: the lock is given up only once the rest is gone, so another process never finds
// the folder free while its content is still there. A file that cannot be removed (on Windows,
// one still open without shared deletion, such as a program running from the folder) ends the
// removal with its error and stays, with the folder, for a later attempt; `lock` is closed all the
// same. A folder that is gone already is removed. Any thread.
Result<void, OsError> remove_locked_folder(const std::filesystem::path& folder, LockFile& lock);

}  // namespace quorin::platform
