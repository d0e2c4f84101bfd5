/*
 * Tells whether this process holds a file below a folder open for writing, by walking its own
 * descriptors in /proc/self/fd. Each descriptor's link gives the file's path, which is_under
 * compares with the resolved folder and the left-out ones; only for a path that passes is the
 * access mode read from fdinfo. The walk stops at the first match.
 */
#include "quorin/platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quorin::platform {
namespace {

// Compares whole components, so /data/ab/x is not under /data/a, as a text prefix would have it. A
// folder is not under itself.
bool is_under(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const auto [in_folder, in_file] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return in_folder == folder.end() && in_file != file.end();
}

// The descriptor's access mode from /proc/self/fdinfo; read-only when it cannot be told (the
// descriptor was closed meanwhile).
bool is_open_for_writing(const std::string& descriptor) {
  std::ifstream info("/proc/self/fdinfo/" + descriptor);
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      // The field is octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, so the file counts as
      // open for writing.
      unsigned long flags = O_RDONLY;
      std::from_chars(octal.data(), octal.data() + octal.size(), flags, 8);
      return (flags & O_ACCMODE) != O_RDONLY;
    }
    std::string rest;
    std::getline(info, rest);
  }
  return false;
}

// The folder as the descriptors' links name it; a trailing separator dropped.
Result<std::filesystem::path, OsError> resolved(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
  if (error) return unexpected(os_error(error.value()));
  // A trailing separator leaves an empty last component, which is_under would fail to match
  // against a file's path.
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

}  // namespace

Result<bool, OsError> has_file_open_for_writing(const std::filesystem::path& folder,
                                                std::span<const std::filesystem::path> left_out) {
  const std::filesystem::path base = QUORIN_TRY(resolved(folder));
  std::vector<std::filesystem::path> skipped;
  for (const std::filesystem::path& below : left_out) {
    skipped.push_back(QUORIN_TRY(resolved(below)));
  }
  std::error_code error;
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return unexpected(last_os_error());
  bool found = false;
  while (!found) {
    errno = 0;
    const dirent* entry = ::readdir(descriptors);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Closed meanwhile, or the listing's own descriptor: neither is a file under the folder.
    const std::filesystem::path target =
        std::filesystem::read_symlink("/proc/self/fd/" + name, error);
    if (error || !is_under(base, target)) continue;
    if (std::ranges::any_of(skipped, [&](const auto& below) { return is_under(below, target); })) {
      continue;
    }
    found = is_open_for_writing(name);
  }
  // Holds readdir's error only when the loop ended on a null entry; after a match it may be left
  // over from other calls, so it is ignored then.
  const int read_error = errno;
  ::closedir(descriptors);
  if (!found && read_error != 0) return unexpected(os_error(read_error));
  return found;
}

}  // namespace quorin::platform
