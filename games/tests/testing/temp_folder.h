// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorin::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path` (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Waits until something exists at `path`; false when the limit passes first.
bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace quorin::testing
