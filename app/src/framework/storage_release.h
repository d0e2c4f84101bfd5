// Waiting for the web engine to let go of its profiles' folders. Once a profile is deleted the
// engine writes its cookies and storage out and closes them on threads of its own; its shutdown
// drops what is not written by then.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace quorin::framework {

// How long an exit waits for the engine; a hung engine does not hold the exit longer.
inline constexpr std::chrono::milliseconds kStorageReleaseLimit{3000};

// Waits until no file under any of `folders` is open for writing, or `limit` has passed.
// Whether they were all let go; a folder that cannot be looked into is not waited for.
bool wait_for_storage_release(std::vector<std::filesystem::path> folders,
                              std::chrono::milliseconds limit);

}  // namespace quorin::framework
