/*
 * Finds the folder for local application data and makes paths absolute. The data folder comes from
 * XDG_DATA_HOME as it stands, or else from .local/share below HOME or, failing that, below the
 * home folder in the account database. Paths are only joined, not checked for existence.
 */
#include "quorin/platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quorin::platform {
namespace {

// An environment value that names an absolute folder; relative values are ignored, as the
// XDG base directory rules ask.
const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::optional<std::filesystem::path> account_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no suggestion; 4096 is then a first guess, doubled below for as
  // long as the entry does not fit.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // Copies the text, since pw_dir points into `buffer`, which ends with this function.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path, std::string> local_app_data_folder() {
  if (const char* data_home = absolute_variable("XDG_DATA_HOME")) {
    return std::filesystem::path(data_home);
  }
  std::optional<std::filesystem::path> home;
  if (const char* variable = absolute_variable("HOME")) home = std::filesystem::path(variable);
  if (!home) home = account_home();
  if (!home) {
    return unexpected(std::string(
        "The local application data folder is unknown: neither XDG_DATA_HOME nor a home folder "
        "is set."));
  }
  return *home / ".local" / "share";
}

bool is_absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

Result<std::filesystem::path, OsError> make_absolute(const std::filesystem::path& path) {
  // Joined to the current folder, an empty path would quietly name that folder, so it is refused.
  if (path.empty()) return unexpected(os_error(EINVAL));
  if (path.is_absolute()) return path;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return unexpected(os_error(error.value()));
  return current / path;
}

}  // namespace quorin::platform
