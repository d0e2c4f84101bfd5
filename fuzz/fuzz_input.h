// What the fuzz targets share: reading one input as a few small values and pieces, a byte
// reader that delivers its bytes in pieces of chosen sizes, and the check that turns a broken
// property into a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/games/byte_stream.h"

// A property every input must keep; its failure aborts, which libFuzzer reports as a finding.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)

namespace quorin::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  // 0 once the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }

  std::uint16_t u16() {
    const std::uint16_t high = byte();
    return static_cast<std::uint16_t>((high << 8) | byte());
  }

  // Up to `count` bytes.
  std::string_view take(std::size_t count) {
    const std::string_view piece = rest_.substr(0, std::min(count, rest_.size()));
    rest_.remove_prefix(piece.size());
    return piece;
  }

  // The bytes up to the next `separator` (which is dropped), or all that is left.
  std::string_view until(char separator) {
    const std::size_t at = rest_.find(separator);
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }

  std::string_view rest() {
    const std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};

// Delivers `bytes` in pieces whose sizes cycle through `sizes` (each 1 or more), then ends, or
// fails with `error` when one is given.
class PieceReader : public games::ByteReader {
 public:
  PieceReader(std::string_view bytes, std::vector<std::size_t> sizes, std::string error = {})
      : bytes_(bytes), sizes_(std::move(sizes)), error_(std::move(error)) {
    if (sizes_.empty()) sizes_.push_back(bytes_.size() + 1);
  }

  Result<std::size_t, std::string> read(std::span<char> buffer) override {
    if (bytes_.empty()) {
      if (!error_.empty()) return unexpected(error_);
      return std::size_t{0};
    }
    const std::size_t wanted = std::max<std::size_t>(1, sizes_[next_++ % sizes_.size()]);
    const std::size_t count = std::min({wanted, buffer.size(), bytes_.size()});
    std::copy_n(bytes_.data(), count, buffer.data());
    bytes_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> sizes_;
  std::string error_;
  std::size_t next_ = 0;
};

}  // namespace quorin::fuzz
