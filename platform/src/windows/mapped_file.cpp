#include "quorin/platform/mapped_file.h"

#include <windows.h>

#include "quorin/platform/file.h"

namespace quorin::platform {

MappedFile::~MappedFile() {
  if (!bytes_.empty()) UnmapViewOfFile(bytes_.data());
}

// The view keeps the mapping, and the mapping the file, once their handles are closed.
Result<MappedFile, OsError> map_file(const std::filesystem::path& path) {
  const File reader = QUORIN_TRY(open_regular_file(path));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reader.native(), &size)) return unexpected(last_os_error());
  if (size.QuadPart == 0) return MappedFile();  // a mapping of nothing is refused
  HANDLE mapping = CreateFileMappingW(reader.native(), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return unexpected(last_os_error());
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  const DWORD error = GetLastError();
  CloseHandle(mapping);
  if (view == nullptr) return unexpected(os_error(static_cast<int>(error)));
  return MappedFile(
      std::span(static_cast<const unsigned char*>(view), static_cast<std::size_t>(size.QuadPart)));
}

}  // namespace quorin::platform
