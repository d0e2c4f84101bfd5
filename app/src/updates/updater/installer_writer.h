// The installer's pieces written to its file and hashed beside the transfer. The pieces are
// gathered into blocks of 256 KiB; one thread writes each full block and one runs BLAKE2b over it,
// and a block is filled again once both are done with it. At most sixteen blocks exist, so memory
// stays flat whatever the size, the transfer never waits for the disk or the hash unless sixteen
// blocks are behind, and the threads meet once a block instead of once a piece. A third thread
// flushes the file whenever another 8 MiB have been written, so that the disk's own cache
// empties while the transfer runs and the flush after the last block finds little left; it runs
// that last flush too, beside the hasher's last blocks.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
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
  // Hashes only when `prehash` is asked for (the "ED" form).
  InstallerWriter(InstallFolder& folder, bool prehash);
  ~InstallerWriter();
  InstallerWriter(const InstallerWriter&) = delete;
  InstallerWriter& operator=(const InstallerWriter&) = delete;

  // Copies a piece into the blocks; waits while every block is still being written or hashed.
  // Fails once writing has failed.
  Result<void, UpdaterError> add(std::span<const char> piece);

  // Waits for every block, flushes the file to the disk and answers the BLAKE2b-512 when asked.
  // Fails once writing or a flush has failed.
  Result<std::optional<std::array<unsigned char, kMinisignPrehashBytes>>, UpdaterError> finish();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;  // made when first filled
    std::size_t size = 0;
  };

  // Hands the block being filled to the writer and the hasher.
  void publish();
  // Runs `use` on each published block in order until the writer is closed; `done` counts them.
  template <class Use>
  void consume(std::uint64_t& done, Use use);
  // Flushes the file each time the writer is another kFlushBlocks ahead, until it is closed, and
  // once more after the last block when finishing.
  void flush_behind();
  void close();

  InstallFolder& folder_;
  const bool prehash_;
  MinisignPrehash hash_;

  std::vector<Block> blocks_;
  std::size_t filling_ = 0;  // bytes in the block being filled (the transfer's thread alone)

  std::mutex mutex_;
  std::condition_variable published_;   // for the writer and the hasher
  std::condition_variable freed_;       // for the transfer's thread and the flusher
  std::uint64_t produced_ = 0;          // mutex_: blocks published
  std::uint64_t written_ = 0;           // mutex_: blocks the writer is done with
  std::uint64_t hashed_ = 0;            // mutex_: blocks the hasher is done with
  bool closed_ = false;                 // mutex_
  bool finishing_ = false;              // mutex_: every block published, the last flush wanted
  std::optional<UpdaterError> failed_;  // mutex_

  std::thread writer_;
  std::thread hasher_;
  std::thread flusher_;
};

}  // namespace quorin::updates
