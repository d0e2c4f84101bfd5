/*
 * Lets the pack check read from and write to platform files through its byte interfaces, with
 * system errors turned into text; a write takes the whole span or fails.
 */
#include "quorin/games/file_byte_stream.h"

#include <string_view>

namespace quorin::games {

Result<std::size_t, std::string> FileByteReader::read(std::span<char> buffer) {
  auto got = file_.read(buffer.data(), buffer.size());
  if (!got) return unexpected(platform::os_error_text(got.error()));
  return *got;
}

Result<std::size_t, std::string> FileByteWriter::write(std::span<const char> bytes) {
  auto put = file_.write_all(std::string_view(bytes.data(), bytes.size()));
  if (!put) return unexpected(platform::os_error_text(put.error()));
  return bytes.size();
}

}  // namespace quorin::games
