// The installer downloads under way in this process, and the verified installers that wait for
// their hand-over, so that its exit can end the one and remove the folders of both before the
// process goes. Each running download reads `ending` with its cancel request and, once it ends,
// has removed its folder. A verified installer's folder is removed by the end itself, unless its
// hand-over has begun: the install that holds it may be waiting for what the exit holds up (the
// unsaved-work probe needs the main thread) and would not get to it before the process goes.
// That removal runs on a thread of its own, counted as a running download until it has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorin::updates {

// Any thread. Shared (std::make_shared): a verified installer's mark holds it.
class RunningDownloads : public std::enable_shared_from_this<RunningDownloads> {
  struct Waiting;

 public:
  // Marks one download as running while it lives.
  class Running {
   public:
    explicit Running(RunningDownloads& owner) : owner_(&owner) {}
    Running(Running&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Running& operator=(Running&&) = delete;
    ~Running();

   private:
    RunningDownloads* owner_;
  };

  // Marks a verified installer's folder as the end's to remove while it lives, until its
  // hand-over begins.
  class Verified {
   public:
    Verified(std::shared_ptr<RunningDownloads> owner, std::shared_ptr<Waiting> waiting)
        : owner_(std::move(owner)), waiting_(std::move(waiting)) {}
    Verified(Verified&& other) noexcept = default;
    Verified& operator=(Verified&& other) noexcept;
    ~Verified() { forget(); }

    // The installer is about to start: from now on the end leaves its folder. False when the
    // end has removed the folder already; the installer must not start then.
    bool begin_hand_over();
    // The installer did not start: the folder is the end's to remove again.
    void hand_over_failed();

   private:
    void forget();

    std::shared_ptr<RunningDownloads> owner_;
    std::shared_ptr<Waiting> waiting_;
  };

  // A download about to begin; none once the end has been asked for, and it does not begin.
  std::optional<Running> begin();
  // A running download's installer, verified in `folder`; none once the end has been asked for,
  // and the download then ends as if cancelled.
  std::optional<Verified> verified(std::filesystem::path folder);
  // Whether a running download is to end now, as if cancelled.
  bool ending() const;
  // Asks every running download to end, keeps new ones from beginning and starts the removal of
  // the folder of every verified installer whose hand-over has not begun; waits for neither (the
  // main thread calls it at the exit, and an installer may be large).
  void ask_all_to_end();
  // Waits until none runs, the removal started by the end included, at most until `deadline`;
  // whether none does.
  bool wait_until_ended(std::chrono::steady_clock::time_point deadline);

 private:
  // A verified installer's folder and how far its hand-over has come.
  struct Waiting {
    enum class Step { waiting, handing_over, removed };
    std::filesystem::path folder;
    Step step = Step::waiting;  // the owner's mutex_
  };

  // A running download, or the end's removal, has ended.
  void one_ended();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;                                // mutex_: downloads and the end's removal
  bool ending_ = false;                            // mutex_
  std::vector<std::shared_ptr<Waiting>> waiting_;  // mutex_
};

}  // namespace quorin::updates
