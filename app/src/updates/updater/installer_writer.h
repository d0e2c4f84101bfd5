// The installer's pieces written to its file and hashed beside the transfer: one thread writes
// (starting the disk's write-back as it goes, so that the closing flush is short) and one runs
// BLAKE2b, each on its own copy of at most 8 MiB of pieces in flight, so that the transfer that
// delivers them never waits for the disk or the hash and memory stays flat whatever the size.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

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

  // Queues a piece; waits while 8 MiB are still in flight. Fails once writing has failed.
  Result<void, UpdaterError> add(std::span<const char> piece);

  // Waits for every piece, flushes the file to the disk and answers the BLAKE2b-512 when asked.
  Result<std::optional<std::array<unsigned char, kMinisignPrehashBytes>>, UpdaterError> finish();

 private:
  using Piece = std::shared_ptr<const std::string>;

  void write_pieces();
  void hash_pieces();
  // The next piece for one consumer, or null once the writer is closed and the queue is empty.
  Piece next(std::deque<Piece>& queue);
  void done_with(std::size_t bytes);
  void close();

  InstallFolder& folder_;
  const bool prehash_;
  MinisignPrehash hash_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> to_write_;          // mutex_
  std::deque<Piece> to_hash_;           // mutex_
  std::size_t in_flight_ = 0;           // mutex_: bytes queued for either consumer
  bool closed_ = false;                 // mutex_
  std::optional<UpdaterError> failed_;  // mutex_

  std::thread writer_;
  std::thread hasher_;
};

}  // namespace quorin::updates
