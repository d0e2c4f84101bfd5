#include "updates/updater/running_downloads.h"

namespace quorin::updates {

RunningDownloads::Running::~Running() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mutex_);
    --owner_->running_;
  }
  owner_->ended_.notify_all();
}

std::optional<RunningDownloads::Running> RunningDownloads::begin() {
  std::lock_guard lock(mutex_);
  if (ending_) return std::nullopt;
  ++running_;
  return Running(*this);
}

bool RunningDownloads::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

bool RunningDownloads::end_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ending_ = true;
  return ended_.wait_for(lock, limit, [&] { return running_ == 0; });
}

}  // namespace quorin::updates
