// Files that this process was started holding open: on Linux, descriptors that whoever started
// it left open across the exec. A program that this application hands a lock to (the installer,
// its descriptor 3) may start a copy of the application with it, which would otherwise hold that
// lock, and the folder it guards, for its whole life.
#pragma once

#include <filesystem>
#include <functional>

namespace quorin::platform {

// Closes every descriptor above the standard streams whose file `is_unwanted` accepts, by the
// path that /proc/self/fd names for it (a removed file's " (deleted)" dropped). A descriptor
// whose file cannot be told is left alone. Windows: nothing; a handle is inherited only when the
// starter asks for it, and this application's children are given none. Main thread, before any
// other thread or child process starts.
void close_inherited_files(const std::function<bool(const std::filesystem::path&)>& is_unwanted);

}  // namespace quorin::platform
