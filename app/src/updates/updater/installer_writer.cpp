#include "updates/updater/installer_writer.h"

namespace quorin::updates {
namespace {

constexpr std::size_t kMaxInFlight = 8 * 1024 * 1024;

}  // namespace

InstallerWriter::InstallerWriter(InstallFolder& folder, bool prehash)
    : folder_(folder), prehash_(prehash) {
  writer_ = std::thread([this] { write_pieces(); });
  if (prehash_) hasher_ = std::thread([this] { hash_pieces(); });
}

InstallerWriter::~InstallerWriter() {
  close();
}

void InstallerWriter::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (hasher_.joinable()) hasher_.join();
}

Result<void, UpdaterError> InstallerWriter::add(std::span<const char> piece) {
  auto shared = std::make_shared<const std::string>(piece.data(), piece.size());
  const std::size_t weight = piece.size() * (prehash_ ? 2 : 1);
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [&] { return failed_ || in_flight_ == 0 || in_flight_ + weight <= kMaxInFlight; });
  if (failed_) return unexpected(*failed_);
  to_write_.push_back(shared);
  if (prehash_) to_hash_.push_back(shared);
  in_flight_ += weight;
  lock.unlock();
  changed_.notify_all();
  return {};
}

InstallerWriter::Piece InstallerWriter::next(std::deque<Piece>& queue) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !queue.empty(); });
  if (queue.empty()) return nullptr;
  Piece piece = std::move(queue.front());
  queue.pop_front();
  return piece;
}

void InstallerWriter::done_with(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_flight_ -= bytes;
  }
  changed_.notify_all();
}

void InstallerWriter::write_pieces() {
  while (Piece piece = next(to_write_)) {
    bool failed = false;
    {
      std::lock_guard lock(mutex_);
      failed = failed_.has_value();
    }
    if (!failed) {
      if (auto written = folder_.write(*piece); !written) {
        std::lock_guard lock(mutex_);
        failed_ = std::move(written).error();
      }
    }
    done_with(piece->size());
  }
}

void InstallerWriter::hash_pieces() {
  while (Piece piece = next(to_hash_)) {
    hash_.update(std::span(reinterpret_cast<const unsigned char*>(piece->data()), piece->size()));
    done_with(piece->size());
  }
}

Result<std::optional<std::array<unsigned char, kMinisignPrehashBytes>>, UpdaterError>
InstallerWriter::finish() {
  close();
  if (failed_) return unexpected(*failed_);
  QUORIN_TRY_VOID(folder_.sync());
  if (!prehash_) return std::optional<std::array<unsigned char, kMinisignPrehashBytes>>();
  return std::optional(hash_.finish());
}

}  // namespace quorin::updates
