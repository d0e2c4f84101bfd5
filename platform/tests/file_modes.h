// The modes of what a test makes: the process's umask set for one scope and given back at its
// end, whatever the assertions in between did, and a path's mode as a failure shows it best.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace quorin::platform::testing {

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : before_(::umask(mask)) {}
  ~UmaskScope() { ::umask(before_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t before_;
};

// The permission bits of what `path` names (a link followed) in octal, "0700" say; "none" when
// there is nothing.
inline std::string mode_text(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "none";
  std::ostringstream text;
  text << '0' << std::oct << (info.st_mode & 07777);
  return text.str();
}

}  // namespace quorin::platform::testing
#endif
