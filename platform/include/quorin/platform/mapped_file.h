// A whole file mapped read-only into memory, for code that needs it as one span of bytes (a
// signature checked over a whole installer) without reading it into a buffer of its own.
#pragma once

#include <filesystem>
#include <span>
#include <utility>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Move-only; the destructor unmaps, and the bytes stay valid until then. Any thread.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  // The mapping this held goes with `other`.
  MappedFile& operator=(MappedFile&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's content as it was mapped; empty for an empty file.
  std::span<const unsigned char> bytes() const { return bytes_; }

 private:
  friend Result<MappedFile, OsError> map_file(const std::filesystem::path& path);
  explicit MappedFile(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::span<const unsigned char> bytes_;
};

// Maps the whole regular file at `path` for reading (a link at `path` is refused on Linux). The
// file may still be open for writing elsewhere.
Result<MappedFile, OsError> map_file(const std::filesystem::path& path);

}  // namespace quorin::platform
