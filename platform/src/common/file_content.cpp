// Whole-file reading, writing and copying, built on File alone and so shared by both systems.
#include <algorithm>
#include <string>
#include <string_view>

#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::platform {

Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  File file = QUORIN_TRY(open_for_reading(path));
  std::string bytes;
  constexpr std::size_t kPiece = 64 * 1024;
  while (bytes.size() < limit) {
    std::size_t ask = std::min(kPiece, limit - bytes.size());
    std::size_t old_size = bytes.size();
    bytes.resize(old_size + ask);
    std::size_t got = QUORIN_TRY(file.read(bytes.data() + old_size, ask));
    bytes.resize(old_size + got);
    if (got == 0) break;
  }
  return bytes;
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  File file = QUORIN_TRY(create_for_writing(path));
  QUORIN_TRY_VOID(file.write_all(bytes));
  QUORIN_TRY_VOID(file.flush());
  return file.close();
}

Result<void, OsError> copy_file_content(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  File source = QUORIN_TRY(open_for_reading(from));
  File target = QUORIN_TRY(create_for_writing(to));
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    std::size_t got = QUORIN_TRY(source.read(buffer.data(), buffer.size()));
    if (got == 0) break;
    QUORIN_TRY_VOID(target.write_all(std::string_view(buffer.data(), got)));
  }
  QUORIN_TRY_VOID(target.flush());
  return target.close();
}

}  // namespace quorin::platform
