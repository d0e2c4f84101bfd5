/*
 * Moves bytes between a string and the caller's buffer, with each call limited by the piece size,
 * the buffer and what is left.
 */
#include "testing/byte_streams.h"

#include <algorithm>

namespace quorin::testing {

// A piece size of 0 is raised to 1, since a read of 0 bytes would look like the end.
MemoryReader::MemoryReader(std::string bytes, std::size_t piece_size, std::string error)
    : bytes_(std::move(bytes)),
      piece_size_(std::max<std::size_t>(piece_size, 1)),
      error_(std::move(error)) {}

Result<std::size_t, std::string> MemoryReader::read(std::span<char> buffer) {
  ++reads_;
  largest_request_ = std::max(largest_request_, buffer.size());
  const std::size_t left = bytes_.size() - offset_;
  if (left == 0 && !error_.empty()) return unexpected(error_);
  const std::size_t length = std::min({left, piece_size_, buffer.size()});
  std::copy_n(bytes_.data() + offset_, length, buffer.data());
  offset_ += length;
  return length;
}

MemoryWriter::MemoryWriter(std::size_t piece_size, std::size_t fail_after, std::string error)
    : piece_size_(std::max<std::size_t>(piece_size, 1)),
      fail_after_(fail_after),
      error_(std::move(error)) {}

Result<std::size_t, std::string> MemoryWriter::write(std::span<const char> bytes) {
  if (bytes_.size() >= fail_after_) return unexpected(error_);
  // With `fail_after` 5 and pieces of 4, ten bytes go as 4, then 1, then the error.
  const std::size_t length = std::min({bytes.size(), piece_size_, fail_after_ - bytes_.size()});
  bytes_.append(bytes.data(), length);
  return length;
}

}  // namespace quorin::testing
