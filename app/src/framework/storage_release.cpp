#include "framework/storage_release.h"

#include <thread>

#include "quorin/platform/open_files.h"

namespace quorin::framework {

bool wait_for_storage_release(std::vector<std::filesystem::path> folders,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::erase_if(folders, [](const std::filesystem::path& folder) {
      const auto open = platform::has_file_open_for_writing(folder);
      return !open || !*open;
    });
    if (folders.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorin::framework
