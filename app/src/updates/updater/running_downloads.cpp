#include "updates/updater/running_downloads.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "quorin/platform/file_system.h"

namespace quorin::updates {

RunningDownloads::Running::~Running() {
  if (owner_ != nullptr) owner_->one_ended();
}

RunningDownloads::Verified& RunningDownloads::Verified::operator=(Verified&& other) noexcept {
  if (this != &other) {
    forget();
    owner_ = std::move(other.owner_);
    waiting_ = std::move(other.waiting_);
  }
  return *this;
}

void RunningDownloads::Verified::forget() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mutex_);
    std::erase(owner_->waiting_, waiting_);
  }
  owner_.reset();  // the last holder's: after its mutex is released
}

bool RunningDownloads::Verified::begin_hand_over() {
  std::lock_guard lock(owner_->mutex_);
  if (waiting_->step == Waiting::Step::removed) return false;
  waiting_->step = Waiting::Step::handing_over;
  return true;
}

void RunningDownloads::Verified::hand_over_failed() {
  std::lock_guard lock(owner_->mutex_);
  if (waiting_->step == Waiting::Step::handing_over) waiting_->step = Waiting::Step::waiting;
}

std::optional<RunningDownloads::Running> RunningDownloads::begin() {
  std::lock_guard lock(mutex_);
  if (ending_) return std::nullopt;
  ++running_;
  return Running(*this);
}

std::optional<RunningDownloads::Verified> RunningDownloads::verified(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  if (ending_) return std::nullopt;
  auto waiting = std::make_shared<Waiting>();
  waiting->folder = std::move(folder);
  waiting_.push_back(waiting);
  return Verified(shared_from_this(), std::move(waiting));
}

bool RunningDownloads::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

void RunningDownloads::ask_all_to_end() {
  std::vector<std::filesystem::path> unstarted;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (const std::shared_ptr<Waiting>& waiting : waiting_) {
      if (waiting->step != Waiting::Step::waiting) continue;
      waiting->step = Waiting::Step::removed;
      unstarted.push_back(waiting->folder);
    }
    if (unstarted.empty()) return;
    ++running_;  // the removal, waited for as a download is
  }
  // Beside the caller, the main thread at the exit: an installer may be large. The install
  // holding the folder keeps its lock meanwhile, so no other copy takes the folder half removed,
  // and its own removal later finds nothing left; should the process end first, the next start's
  // clean-up takes what is left. The thread holds the record on (shared: a verified installer's
  // mark needs it so).
  try {
    std::thread([self = shared_from_this(), unstarted = std::move(unstarted)] {
      for (const std::filesystem::path& folder : unstarted) {
        static_cast<void>(platform::remove_tree(folder, platform::PlainFile::keep));
      }
      self->one_ended();
    }).detach();
  } catch (const std::system_error&) {
    one_ended();  // no thread for it: the next start's clean-up removes the folders
  }
}

bool RunningDownloads::wait_until_ended(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

void RunningDownloads::one_ended() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  ended_.notify_all();
}

}  // namespace quorin::updates
