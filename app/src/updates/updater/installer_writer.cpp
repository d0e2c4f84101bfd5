#include "updates/updater/installer_writer.h"

#include <algorithm>
#include <cstring>

namespace quorin::updates {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kBlocks = 8;
// Large enough that a flush costs little beside the blocks it covers, small enough that the last
// one finds little left.
constexpr std::uint64_t kFlushBlocks = 32;

}  // namespace

InstallerWriter::InstallerWriter(InstallFolder& folder, bool prehash)
    : folder_(folder), prehash_(prehash), blocks_(kBlocks) {
  writer_ = std::thread([this] {
    consume(written_, [this](const Block& block) {
      bool failed = false;
      {
        std::lock_guard lock(mutex_);
        failed = failed_.has_value();
      }
      if (failed) return;
      if (auto written = folder_.write(std::span(block.bytes.get(), block.size)); !written) {
        std::lock_guard lock(mutex_);
        failed_ = std::move(written).error();
      }
    });
  });
  flusher_ = std::thread([this] { flush_behind(); });
  if (prehash_) {
    hasher_ = std::thread([this] {
      consume(hashed_, [this](const Block& block) {
        hash_.update(
            std::span(reinterpret_cast<const unsigned char*>(block.bytes.get()), block.size));
      });
    });
  }
}

InstallerWriter::~InstallerWriter() {
  close();
}

void InstallerWriter::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  published_.notify_all();
  freed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
  if (flusher_.joinable()) flusher_.join();
}

// The disk's write-back runs on its own; a flush makes the disk put what it holds in its cache
// for good, so that the work of the last flush does not grow with the installer.
void InstallerWriter::flush_behind() {
  std::uint64_t flushed = 0;  // blocks written before the last flush began
  for (;;) {
    std::uint64_t target = 0;
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] { return closed_ || failed_ || written_ - flushed >= kFlushBlocks; });
      if (closed_ || failed_) return;
      target = written_;
    }
    if (auto synced = folder_.sync(); !synced) {
      {
        std::lock_guard lock(mutex_);
        failed_ = std::move(synced).error();
      }
      freed_.notify_all();
      return;
    }
    flushed = target;
  }
}

template <class Use>
void InstallerWriter::consume(std::uint64_t& done, Use use) {
  for (;;) {
    std::uint64_t next = 0;
    {
      std::unique_lock lock(mutex_);
      published_.wait(lock, [&] { return closed_ || done < produced_; });
      if (done == produced_) return;  // closed, and every block used
      next = done;
    }
    // The block is not filled again before `done` moves past it.
    use(blocks_[next % kBlocks]);
    {
      std::lock_guard lock(mutex_);
      ++done;
    }
    freed_.notify_all();
  }
}

Result<void, UpdaterError> InstallerWriter::add(std::span<const char> piece) {
  while (!piece.empty()) {
    if (filling_ == 0) {
      // A block to fill: one that the writer and the hasher are both done with.
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] {
        const std::uint64_t behind = std::min(written_, prehash_ ? hashed_ : written_);
        return failed_ || produced_ - behind < kBlocks;
      });
      if (failed_) return unexpected(*failed_);
    }
    Block& block = blocks_[produced_ % kBlocks];
    if (!block.bytes) {
      block.bytes = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    }
    const std::size_t taken = std::min(piece.size(), kBlockBytes - filling_);
    std::memcpy(block.bytes.get() + filling_, piece.data(), taken);
    filling_ += taken;
    piece = piece.subspan(taken);
    if (filling_ == kBlockBytes) publish();
  }
  return {};
}

void InstallerWriter::publish() {
  blocks_[produced_ % kBlocks].size = filling_;
  filling_ = 0;
  {
    std::lock_guard lock(mutex_);
    ++produced_;
  }
  published_.notify_all();
}

Result<std::optional<std::array<unsigned char, kMinisignPrehashBytes>>, UpdaterError>
InstallerWriter::finish() {
  if (filling_ > 0) publish();
  close();
  if (failed_) return unexpected(*failed_);
  QUORIN_TRY_VOID(folder_.sync());
  if (!prehash_) return std::optional<std::array<unsigned char, kMinisignPrehashBytes>>();
  return std::optional(hash_.finish());
}

}  // namespace quorin::updates
