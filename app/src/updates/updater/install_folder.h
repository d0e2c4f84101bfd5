// Where a downloaded installer lives until it is started: a private folder
// <data folder>/update/install-XXXXXX (update/ itself 0700) and in it the file
// "quorin-installer", created new (never through a link), 0600 while it is written and 0700 once
// verified. A folder that is dropped takes its file with it; one whose installer was started is
// kept, and the next attempt removes it with every other older install-* folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "quorin/platform/result.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

inline constexpr char kInstallerFileName[] = "quorin-installer";
// What a write around the page cache must be aligned to: a page, a multiple of every disk's
// logical block.
inline constexpr std::size_t kDirectAlignment = 4096;

// Owns the folder and the open installer file. Used by one thread at a time.
class InstallFolder {
 public:
  // Makes update/ (0700), removes older install-* folders in it, makes a new one and creates the
  // installer file in it. Errors: "writing {path} failed: {os error text}".
  static Result<InstallFolder, UpdaterError> create(const std::filesystem::path& data_folder);

  InstallFolder(InstallFolder&& other) noexcept;
  InstallFolder& operator=(InstallFolder&& other) noexcept;
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path installer() const { return folder_ / kInstallerFileName; }

  // Appends to the installer file. Bytes at an address, of a length and at an offset that are
  // multiples of kDirectAlignment go around the page cache where the file system allows it
  // (O_DIRECT): the copy into the cache and its write-back would cost the processor as much
  // again as the hash. Others are written through the cache, starting the disk's write-back of
  // every 8 MiB as it goes.
  Result<void, UpdaterError> write(std::span<const char> bytes);
  // Flushes the file to the disk.
  Result<void, UpdaterError> sync();
  // Maps the whole file read-only and hands the bytes to `use`.
  template <class Use>
  auto with_mapped(Use use) -> decltype(use(std::span<const unsigned char>()));
  // Makes the verified file executable by its owner alone and closes it.
  Result<void, UpdaterError> finish();
  // The installer was started from here: the folder outlives this object.
  void keep() { kept_ = true; }

 private:
  InstallFolder(std::filesystem::path folder, int fd) : folder_(std::move(folder)), fd_(fd) {}
  UpdaterError failed(const std::string& verb) const;
  Result<std::span<const unsigned char>, UpdaterError> map();
  void unmap(std::span<const unsigned char> bytes);
  void release();
  void use_direct(bool direct);

  std::filesystem::path folder_;
  int fd_ = -1;
  bool kept_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;  // bytes whose write-back has been started
  bool direct_ = false;             // the descriptor writes around the page cache
  bool direct_refused_ = false;     // the file system does not allow it
};

template <class Use>
auto InstallFolder::with_mapped(Use use) -> decltype(use(std::span<const unsigned char>())) {
  auto bytes = map();
  if (!bytes) return unexpected(std::move(bytes).error());
  auto result = use(*bytes);
  unmap(*bytes);
  return result;
}

}  // namespace quorin::updates
