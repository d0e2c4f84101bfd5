// The installer's pieces written to its file and hashed beside the transfer. The pieces are
// gathered into blocks of 256 KiB; one thread writes each full block and one runs BLAKE2b over it,
// and a block is filled again once both are done with it. At most sixteen blocks exist, so memory
// stays flat whatever the size, the transfer never waits for the disk or the hash unless sixteen
// blocks are behind, and the threads meet once a block instead of once a piece. A third thread
// flushes the file whenever another 8 MiB have been written, so that the disk's own cache
// empties while the transfer runs and the flush after the last block finds little left; it runs
// that last flush too, beside the hasher's last blocks. A download that is given up (cancelled,
// refused, failed or ended by the exit) drops the blocks not yet written, also once the last byte
// has arrived: on a slow disk sixteen of them take a while, and the folder goes anyway.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/result.h"
#include "updates/updater/install_folder.h"
#include "updates/updater/minisign.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

// Used by one thread: the one that pumps the transfer.
class InstallerWriter {
 public:
  enum class Added { queued, cancelled };
  // The end of finish(): the file written and flushed, with its BLAKE2b-512 when asked for; or
  // the cancel, read while it waited.
  struct Finished {
    bool cancelled = false;
    std::optional<std::array<unsigned char, kMinisignPrehashBytes>> prehash;  // not cancelled
  };

  // Hashes only when `prehash` is asked for (the "ED" form). `cancel` is the download's cancel,
  // read on the transfer's thread; none: the download is not cancelled.
  InstallerWriter(InstallFolder& folder, bool prehash, std::function<bool()> cancel = {});
  // Without finish(), the download was given up: the blocks not yet written are dropped, and only
  // the block's write or the flush under way is waited for.
  ~InstallerWriter();
  InstallerWriter(const InstallerWriter&) = delete;
  InstallerWriter& operator=(const InstallerWriter&) = delete;

  // Copies a piece into the blocks. While every block is still being written or hashed it waits,
  // reading the cancel at least every 100 ms (the piece is not taken once it is set). Fails once
  // writing has failed.
  Result<Added, UpdaterError> add(std::span<const char> piece);

  // Reads the cancel. Once it is set, the blocks not yet written are dropped before another one
  // begins, and every later call answers true without reading it again.
  bool cancelled();

  // Waits for every block, flushes the file to the disk and answers the BLAKE2b-512 when asked.
  // Meanwhile it reads the cancel at least every 100 ms, as add() does: once it is set, the blocks
  // not yet written are dropped, no further flush begins, and it answers cancelled once the step
  // under way has ended. Fails once writing or a flush has failed.
  Result<Finished, UpdaterError> finish();

 private:
  using Clock = std::chrono::steady_clock;

  struct Block {
    std::unique_ptr<char[]> bytes;  // made when first filled
    std::size_t size = 0;
  };
  enum class End {
    none,       // pieces may come
    finishing,  // every block published, each to be written and hashed, then the last flush
    dropped,    // given up: no further block is written or hashed, and nothing more flushed
  };

  // Hands the block being filled to the writer and the hasher; with mutex_ held.
  void publish_locked();
  // With mutex_ held, so that no block begins between the cancel's answer and the drop.
  bool read_cancel_locked();
  // Runs `use` on each published block in order until the end; `done` counts them.
  template <class Use>
  void consume(std::uint64_t& done, Use use);
  // Flushes the file each time the writer is another kFlushBlocks ahead, until the end, and
  // once more after the last block when finishing.
  void flush_behind();
  // Wakes the threads to see the end and waits for them.
  void join();

  InstallFolder& folder_;
  const bool prehash_;
  const std::function<bool()> cancel_;
  MinisignPrehash hash_;

  std::vector<Block> blocks_;
  std::size_t filling_ = 0;  // bytes in the block being filled (the transfer's thread alone)
  Clock::time_point last_look_ = Clock::now();  // the cancel's last reading (mutex_)

  std::mutex mutex_;
  std::condition_variable published_;   // for the writer and the hasher
  std::condition_variable freed_;       // for the transfer's thread and the flusher
  std::uint64_t produced_ = 0;          // mutex_: blocks published
  std::uint64_t written_ = 0;           // mutex_: blocks the writer is done with
  std::uint64_t hashed_ = 0;            // mutex_: blocks the hasher is done with
  bool flushed_ = false;                // mutex_: the flush after the last block is done
  End end_ = End::none;                 // mutex_
  std::optional<UpdaterError> failed_;  // mutex_

  std::thread writer_;
  std::thread hasher_;
  std::thread flusher_;
};

}  // namespace quorin::updates
