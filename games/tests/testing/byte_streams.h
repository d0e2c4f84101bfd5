// Test doubles of the pack byte streams: readers that deliver given bytes in pieces of a chosen
// size or fail after some bytes, and writers that keep what they take, take little at a time,
// or fail.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "quorin/games/byte_stream.h"

namespace quorin::testing {

// Delivers `bytes` in pieces of at most `piece_size`, then, when `error` is not empty, fails
// with it instead of reporting the end.
class MemoryReader : public games::ByteReader {
 public:
  explicit MemoryReader(std::string bytes,
                        std::size_t piece_size = std::numeric_limits<std::size_t>::max(),
                        std::string error = {});
  Result<std::size_t, std::string> read(std::span<char> buffer) override;

  std::size_t reads() const { return reads_; }
  std::size_t largest_request() const { return largest_request_; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  std::size_t piece_size_;
  std::string error_;
  std::size_t reads_ = 0;
  std::size_t largest_request_ = 0;
};

// Keeps every byte it takes, at most `piece_size` per call; after `fail_after` bytes it fails
// with `error`.
class MemoryWriter : public games::ByteWriter {
 public:
  explicit MemoryWriter(std::size_t piece_size = std::numeric_limits<std::size_t>::max(),
                        std::size_t fail_after = std::numeric_limits<std::size_t>::max(),
                        std::string error = "No space left on device (os error 28)");
  Result<std::size_t, std::string> write(std::span<const char> bytes) override;

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t piece_size_;
  std::size_t fail_after_;
  std::string error_;
};

}  // namespace quorin::testing
