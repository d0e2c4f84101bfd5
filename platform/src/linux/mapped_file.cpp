#include "quorin/platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include "quorin/platform/file.h"

namespace quorin::platform {

MappedFile::~MappedFile() {
  if (!bytes_.empty()) ::munmap(const_cast<unsigned char*>(bytes_.data()), bytes_.size());
}

// A descriptor of its own for reading: a writing one cannot be mapped read-only. The mapping
// keeps the file once the descriptor is closed.
Result<MappedFile, OsError> map_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_os_error());
  const File reader(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(last_os_error());
  if (!S_ISREG(info.st_mode)) return unexpected(not_regular_file_error());
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return MappedFile();  // nothing to map: mmap refuses a length of 0
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return unexpected(last_os_error());
  return MappedFile(std::span(static_cast<const unsigned char*>(mapped), size));
}

}  // namespace quorin::platform
