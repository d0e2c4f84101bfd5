// Folders and names: creating and listing folders, renaming, flushing a folder, removing trees
// and copying files. Paths are std::filesystem paths; errors are the system's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Creates `path` and every missing parent; an existing folder is fine and keeps its mode. What is
// made is this user's alone (mode 0700 on Linux whatever the umask; on Windows what the parent's
// access list gives).
Result<void, OsError> create_folders(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file that `to` names (rename(2) / MoveFileEx with
// MOVEFILE_REPLACE_EXISTING).
Result<void, OsError> rename_replacing(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Renames `from` to `to` only when nothing exists at `to`; otherwise fails with the system's
// "already exists" error (renameat2 RENAME_NOREPLACE / MoveFileEx without replacing).
Result<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Writes the folder's entries through to the disk, so that a rename or creation inside it
// survives a power loss (fsync of the folder; nothing to do on Windows, whose renames here are
// written through).
Result<void, OsError> flush_folder(const std::filesystem::path& path);

// What remove_tree does when `path` itself is a plain file.
enum class PlainFile {
  remove,  // remove it like anything else
  keep,    // leave it and fail with "Not a directory" (the form of removing a folder tree)
};

// Removes `path` with everything inside. Links are removed, never followed, inside the tree and
// at its top. A `path` that does not exist is already removed: success. Stops at the first error.
Result<void, OsError> remove_tree(const std::filesystem::path& path,
                                  PlainFile plain_file = PlainFile::remove);

struct FolderEntry {
  std::string name;            // the entry's name as UTF-8 (raw bytes on Linux)
  std::filesystem::path path;  // the folder joined with the entry's own name
};

// The entries of a folder, without "." and "..", in the system's order.
Result<std::vector<FolderEntry>, OsError> list_folder(const std::filesystem::path& path);

// Copies the content of the file `from` to `to`, creating or truncating `to`, and flushes `to` to
// the disk before closing it, ready to be renamed into place.
Result<void, OsError> copy_file_content(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Replaces the content of `path` with `bytes` so that it holds either its old content or all of
// `bytes`, whenever the process stops: writes `temporary` (in the same folder), flushes it,
// renames it over `path`, then flushes the folder. The new content is in place once the rename
// has succeeded, so a failed flush of the folder is not reported.
Result<void, OsError> replace_file_content(const std::filesystem::path& path,
                                           const std::filesystem::path& temporary,
                                           std::string_view bytes);

// Test seam: when set, called after every step that changes the file system (a folder created, a
// file created or written, a flush, a rename, an entry removed). Null by default; tests use it to
// stop a process at each step and check what a crash there leaves behind.
using FileStepHook = void (*)();
void set_file_step_hook(FileStepHook hook);

// The steps of writing and reading a file's content, renaming, creating folders, opening a lock
// file and tightening a folder's mode, by name, for the seam below.
enum class FileStep {
  write,             // bytes handed to the file
  write_back_start,  // the disk's write-back of a part begun (Linux)
  write_back_wait,   // the write-back of an earlier part waited for (Linux)
  flush,             // the file written through to the disk
  open_lock,         // a lock file opened, created when absent (lock_file.h)
  read,              // bytes read from a file (file.h)
  rename,            // an entry renamed, replacing or not
  create_folders,    // a folder created with its missing parents
  tighten_folder,    // an existing folder's mode narrowed to this user's alone (Linux)
};

// Test seam beside the hook: when set, called on the step's own thread before each of these
// steps. It may hold the step back (a slow disk), and an error that it answers becomes the
// step's result without the step running (a failing disk). Null by default.
using FileStepCheck = std::optional<OsError> (*)(FileStep step);
void set_file_step_check(FileStepCheck check);

}  // namespace quorin::platform
