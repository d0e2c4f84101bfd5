#include "quorin/platform/inherited_files.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorin::platform {
namespace {

// What the kernel adds to the link of a descriptor whose file was removed.
constexpr std::string_view kDeleted = " (deleted)";

// The descriptors above the standard streams, without the listing's own.
std::vector<int> open_descriptors() {
  std::vector<int> descriptors;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return descriptors;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size()) continue;  // "." and ".."
    if (fd > STDERR_FILENO && fd != ::dirfd(listing)) descriptors.push_back(fd);
  }
  ::closedir(listing);
  return descriptors;
}

}  // namespace

void close_inherited_files(const std::function<bool(const std::filesystem::path&)>& is_unwanted) {
  for (const int fd : open_descriptors()) {
    std::error_code error;
    std::string target =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    if (error) continue;
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (is_unwanted(target)) ::close(fd);
  }
}

}  // namespace quorin::platform
