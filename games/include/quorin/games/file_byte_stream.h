// The byte-stream interfaces over an open file of the operating system: the pack file check
// reads stored and shipped packs and writes staged copies through these.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "quorin/games/byte_stream.h"
#include "quorin/platform/file.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Reads an open file; errors are "{message} (os error {code})". Does not own the file.
class FileByteReader : public ByteReader {
 public:
  explicit FileByteReader(platform::File& file) : file_(file) {}
  Result<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  platform::File& file_;
};

// Writes to an open file; errors are "{message} (os error {code})". Does not own the file.
class FileByteWriter : public ByteWriter {
 public:
  explicit FileByteWriter(platform::File& file) : file_(file) {}
  Result<std::size_t, std::string> write(std::span<const char> bytes) override;

 private:
  platform::File& file_;
};

}  // namespace quorin::games
