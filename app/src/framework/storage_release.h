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

// A profile's storage folder, and the engine's caches inside it, whose files are not waited
// for: the engine keeps some open past its shutdown, and a lost cache write costs a fetch
// again, not the person's data.
struct ProfileStorage {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> caches;
};

// The storage of a profile whose data lives in `storage` and whose HTTP cache in `http_cache`:
// the caches are that one (where it lies inside `storage`) and the folders that this engine
// version makes beside the cookies for its GPU's shaders and its scripts' compiled code.
ProfileStorage profile_storage(const std::filesystem::path& storage,
                               const std::filesystem::path& http_cache);

// Waits until no file under any of the folders is open for writing, its caches left out, or
// `limit` has passed. Whether they were all let go; a folder that cannot be looked into is not
// waited for.
bool wait_for_storage_release(std::vector<ProfileStorage> stores, std::chrono::milliseconds limit);

}  // namespace quorin::framework
