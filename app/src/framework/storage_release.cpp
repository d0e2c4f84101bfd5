#include "framework/storage_release.h"

#include <thread>

#include "quorin/platform/open_files.h"

namespace quorin::framework {
namespace {

// The cache folders that this engine version makes inside a profile's storage folder, whatever
// its cache path says. Named here rather than the files to wait for: a cache that a later
// engine puts elsewhere makes the exit wait out its limit and say so, where a list of the
// files to keep would silently stop guarding the ones it does not name.
constexpr const char* kEngineCacheFolders[] = {"GPUCache", "GrShaderCache", "Code Cache"};

}  // namespace

ProfileStorage profile_storage(const std::filesystem::path& storage,
                               const std::filesystem::path& http_cache) {
  ProfileStorage profile{storage, {http_cache}};
  for (const char* name : kEngineCacheFolders) profile.caches.push_back(storage / name);
  return profile;
}

bool wait_for_storage_release(std::vector<ProfileStorage> stores, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::erase_if(stores, [](const ProfileStorage& store) {
      const auto open = platform::has_file_open_for_writing(store.folder, store.caches);
      return !open || !*open;
    });
    if (stores.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorin::framework
