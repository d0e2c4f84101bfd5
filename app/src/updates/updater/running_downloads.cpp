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

void RunningDownloads::ask_all_to_end() {
  std::lock_guard lock(mutex_);
  ending_ = true;
}

bool RunningDownloads::wait_until_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

bool RunningDownloads::end_all(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ask_all_to_end();
  return wait_until_ended(deadline);
}

}  // namespace quorin::updates
