#include "updates/updater/installer_writer.h"

#include <algorithm>
#include <cstring>

#include "updates/updater/updater_transfer.h"

namespace quorin::updates {
namespace {

// Small blocks let the hash begin soon after the first bytes and leave little for it after the
// last; sixteen of them are enough to ride out the transfer's bursts. Each is new memory when
// first filled, which on a virtual machine costs more than the copy into it, so there are few.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kBlocks = 16;
// Large enough that a flush costs little beside the blocks it covers, small enough that the last
// one finds little left.
constexpr std::uint64_t kFlushBlocks = (std::uint64_t{8} << 20) / kBlockBytes;

}  // namespace

InstallerWriter::InstallerWriter(InstallFolder& folder, bool prehash, std::function<bool()> cancel)
    : folder_(folder), prehash_(prehash), cancel_(std::move(cancel)), blocks_(kBlocks) {
  writer_ = std::thread([this] {
    consume(written_, [this](const Block& block) {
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
  {
    std::lock_guard lock(mutex_);
    if (end_ == End::none) end_ = End::dropped;
  }
  join();
}

void InstallerWriter::join() {
  published_.notify_all();
  freed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
  if (flusher_.joinable()) flusher_.join();
}

bool InstallerWriter::cancelled() {
  std::lock_guard lock(mutex_);
  return read_cancel_locked();
}

bool InstallerWriter::read_cancel_locked() {
  last_look_ = Clock::now();
  if (end_ == End::dropped) return true;
  if (!cancel_ || !cancel_()) return false;
  end_ = End::dropped;
  published_.notify_all();
  freed_.notify_all();
  return true;
}

// The disk's write-back runs on its own; a flush makes the disk put what it holds in its cache
// for good, so that the work of the last flush does not grow with the installer. The last flush
// runs here too, as soon as the last block is written, while the hasher may still be a few blocks
// behind.
void InstallerWriter::flush_behind() {
  std::uint64_t flushed = 0;  // blocks written before the last flush began
  for (;;) {
    std::uint64_t target = 0;
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      freed_.wait(lock, [&] {
        if (failed_ || end_ == End::dropped || written_ - flushed >= kFlushBlocks) return true;
        return end_ == End::finishing && written_ == produced_;
      });
      // Given up: nothing more is flushed.
      if (failed_ || end_ == End::dropped) return;
      last = end_ == End::finishing && written_ == produced_;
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
    if (last) {
      {
        std::lock_guard lock(mutex_);
        flushed_ = true;
      }
      freed_.notify_all();
      return;
    }
    flushed = target;
  }
}

// A failure or a drop stops at the next block: what is queued no longer counts.
template <class Use>
void InstallerWriter::consume(std::uint64_t& done, Use use) {
  for (;;) {
    std::uint64_t next = 0;
    {
      std::unique_lock lock(mutex_);
      published_.wait(lock, [&] { return end_ != End::none || failed_ || done < produced_; });
      if (failed_ || end_ == End::dropped || done == produced_) return;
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

Result<InstallerWriter::Added, UpdaterError> InstallerWriter::add(std::span<const char> piece) {
  while (!piece.empty()) {
    if (filling_ == 0) {
      // A block to fill: one that the writer and the hasher are both done with. The wait is
      // inside the transfer's callback, where the transfer cannot read the cancel.
      std::unique_lock lock(mutex_);
      for (;;) {
        if (failed_) return unexpected(*failed_);
        if (end_ == End::dropped) return Added::cancelled;
        const std::uint64_t behind = std::min(written_, prehash_ ? hashed_ : written_);
        if (produced_ - behind < kBlocks) break;
        if (Clock::now() - last_look_ >= kCancelPeriod && read_cancel_locked()) {
          return Added::cancelled;
        }
        freed_.wait_until(lock, last_look_ + kCancelPeriod);
      }
    }
    Block& block = blocks_[produced_ % kBlocks];
    if (!block.bytes) {
      block.bytes = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    }
    const std::size_t taken = std::min(piece.size(), kBlockBytes - filling_);
    std::memcpy(block.bytes.get() + filling_, piece.data(), taken);
    filling_ += taken;
    piece = piece.subspan(taken);
    if (filling_ == kBlockBytes) {
      {
        std::lock_guard lock(mutex_);
        publish_locked();
      }
      published_.notify_all();
    }
  }
  return Added::queued;
}

void InstallerWriter::publish_locked() {
  blocks_[produced_ % kBlocks].size = filling_;
  filling_ = 0;
  ++produced_;
}

Result<InstallerWriter::Finished, UpdaterError> InstallerWriter::finish() {
  {
    // The last block and the end are seen together.
    std::unique_lock lock(mutex_);
    if (filling_ > 0) publish_locked();
    if (end_ == End::none) end_ = End::finishing;
    published_.notify_all();
    freed_.notify_all();
    // The last blocks on a slow disk take a while, and the cancel is read meanwhile as in add().
    for (;;) {
      if (failed_ || end_ == End::dropped) break;
      if (flushed_ && (!prehash_ || hashed_ == produced_)) break;
      if (Clock::now() - last_look_ >= kCancelPeriod && read_cancel_locked()) break;
      freed_.wait_until(lock, last_look_ + kCancelPeriod);
    }
  }
  join();  // after a cancel, once the step under way has ended
  if (failed_) return unexpected(*failed_);
  if (end_ == End::dropped) return Finished{true, std::nullopt};
  if (!prehash_) return Finished{};
  return Finished{false, hash_.finish()};
}

}  // namespace quorin::updates
