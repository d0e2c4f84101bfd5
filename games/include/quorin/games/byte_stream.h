// The two small stream interfaces through which pack bytes travel: a reader that fills a
// buffer and a writer that takes bytes. Files, downloads and test doubles implement them.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "quorin/platform/result.h"

namespace quorin::games {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills the start of `buffer` and answers how many bytes it delivered: 0 only at the end of
  // the source; fewer than asked is normal. The error is the I/O error's text.
  virtual Result<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes a leading part of `bytes` and answers how many were written (at least one when
  // `bytes` is not empty). The error is the I/O error's text.
  virtual Result<std::size_t, std::string> write(std::span<const char> bytes) = 0;
};

}  // namespace quorin::games
