// Whole-file reading, writing and copying, built on File alone and so shared by both systems.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::platform {

// Reads to the end of the file or to one byte past `limit`, whichever comes first. With a limit of
// 10, a 10-byte file gives 10 bytes and then a read of zero, and passes; a longer one stops at 11
// and is refused.
Result<std::string, OsError> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  File file = QUORIN_TRY(open_regular_file(path));
  std::string bytes;
  constexpr std::size_t kPiece = 64 * 1024;
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  while (bytes.size() < most) {
    std::size_t ask = std::min(kPiece, most - bytes.size());
    std::size_t old_size = bytes.size();
    bytes.resize(old_size + ask);
    std::size_t got = QUORIN_TRY(file.read(bytes.data() + old_size, ask));
    // A read may bring less than was asked, so the unused tail is cut off; zero bytes mean the end
    // of the file.
    bytes.resize(old_size + got);
    if (got == 0) break;
  }
  if (bytes.size() > limit) return unexpected(too_large_error());
  return bytes;
}

bool is_too_large(const OsError& error) {
  return error.code == too_large_error().code;
}

Result<void, OsError> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  File file = QUORIN_TRY(create_for_writing(path));
  QUORIN_TRY_VOID(file.write_all(bytes));
  QUORIN_TRY_VOID(file.flush());
  // Closed by hand so that its error reaches the caller; the destructor would drop it.
  return file.close();
}

// The content is complete and flushed under `temporary` before the rename, so a failed write
// leaves `path` as it was.
Result<void, OsError> replace_file_content(const std::filesystem::path& path,
                                           const std::filesystem::path& temporary,
                                           std::string_view bytes) {
  QUORIN_TRY_VOID(write_whole_file(temporary, bytes));
  QUORIN_TRY_VOID(rename_replacing(temporary, path));
  (void)flush_folder(path.parent_path());
  // The rename has already taken effect, so a failed folder flush does not become an error.
  return {};
}

Result<void, OsError> copy_file_content(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  // Opened before the target, which is emptied as it opens: a missing source then costs the target
  // nothing. The two paths must name different files.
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
