#include "updates/updater/install_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "quorin/platform/os_error.h"

namespace quorin::updates {
namespace {

namespace fs = std::filesystem;

constexpr char kUpdateFolder[] = "update";
constexpr std::uint64_t kWriteBackBytes = 8 * 1024 * 1024;
constexpr std::string_view kInstallPrefix = "install-";

UpdaterError os_failure(const std::string& verb, const fs::path& path, int code) {
  return updater_error(
      UpdaterErrorKind::other,
      verb + " " + path.string() + " failed: " + platform::os_error_text(platform::os_error(code)));
}

// update/ exists as a folder of ours alone.
Result<void, UpdaterError> make_private_folder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(os_failure("writing", folder, errno));
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return unexpected(os_failure("writing", folder, errno));
  if (!S_ISDIR(info.st_mode)) return unexpected(os_failure("writing", folder, ENOTDIR));
  if ((info.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    return unexpected(os_failure("writing", folder, errno));
  }
  return {};
}

void remove_older_folders(const fs::path& update) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(update, error)) {
    if (entry.path().filename().string().starts_with(kInstallPrefix)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

Result<InstallFolder, UpdaterError> InstallFolder::create(const fs::path& data_folder) {
  std::error_code error;
  fs::create_directories(data_folder, error);
  const fs::path update = data_folder / kUpdateFolder;
  QUORIN_TRY_VOID(make_private_folder(update));
  remove_older_folders(update);
  std::string pattern = (update / (std::string(kInstallPrefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return unexpected(os_failure("writing", pattern, errno));
  const fs::path folder(pattern);
  const fs::path file = folder / kInstallerFileName;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    fs::remove_all(folder, error);
    return unexpected(os_failure("writing", file, code));
  }
  return InstallFolder(folder, fd);
}

InstallFolder::InstallFolder(InstallFolder&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(other.fd_),
      kept_(other.kept_),
      written_(other.written_),
      written_back_(other.written_back_),
      direct_(other.direct_),
      direct_refused_(other.direct_refused_) {
  other.fd_ = -1;
  other.folder_.clear();
}

InstallFolder& InstallFolder::operator=(InstallFolder&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    fd_ = other.fd_;
    kept_ = other.kept_;
    written_ = other.written_;
    written_back_ = other.written_back_;
    direct_ = other.direct_;
    direct_refused_ = other.direct_refused_;
    other.fd_ = -1;
    other.folder_.clear();
  }
  return *this;
}

InstallFolder::~InstallFolder() {
  release();
}

void InstallFolder::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!kept_ && !folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  folder_.clear();
}

UpdaterError InstallFolder::failed(const std::string& verb) const {
  return os_failure(verb, installer(), errno);
}

void InstallFolder::use_direct(bool direct) {
  if (direct == direct_ || (direct && direct_refused_)) return;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0 && fcntl(fd_, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0) {
    direct_ = direct;
  } else if (direct) {
    direct_refused_ = true;
  }
}

Result<void, UpdaterError> InstallFolder::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % kDirectAlignment == 0 &&
                         bytes.size() % kDirectAlignment == 0 && written_ % kDirectAlignment == 0;
    use_direct(aligned);
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {
        // The file system took the flag but not the write: through the cache from here on.
        direct_refused_ = true;
        use_direct(false);
        continue;
      }
      return unexpected(failed("writing"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    written_ += static_cast<std::uint64_t>(written);
  }
  if (!direct_ && written_ - written_back_ >= kWriteBackBytes) {
    // Only a hint: the closing fsync still decides that the file is on the disk.
    sync_file_range(fd_, static_cast<off_t>(written_back_),
                    static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
  }
  return {};
}

Result<void, UpdaterError> InstallFolder::sync() {
  if (fsync(fd_) != 0) return unexpected(failed("writing"));
  return {};
}

Result<std::span<const unsigned char>, UpdaterError> InstallFolder::map() {
  // The writing descriptor cannot be mapped read-only; a second one is opened for reading.
  const int reader = open(installer().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (reader < 0) return unexpected(failed("reading"));
  struct stat info {};
  if (fstat(reader, &info) != 0) {
    const UpdaterError error = failed("reading");
    close(reader);
    return unexpected(error);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) {
    close(reader);
    return std::span<const unsigned char>();
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, reader, 0);
  const int code = errno;
  close(reader);
  if (mapped == MAP_FAILED) return unexpected(os_failure("reading", installer(), code));
  return std::span<const unsigned char>(static_cast<const unsigned char*>(mapped), size);
}

void InstallFolder::unmap(std::span<const unsigned char> bytes) {
  if (!bytes.empty()) munmap(const_cast<unsigned char*>(bytes.data()), bytes.size());
}

Result<void, UpdaterError> InstallFolder::finish() {
  if (fchmod(fd_, 0700) != 0) return unexpected(failed("writing"));
  if (close(fd_) != 0) {
    fd_ = -1;
    return unexpected(failed("writing"));
  }
  fd_ = -1;
  return {};
}

}  // namespace quorin::updates
