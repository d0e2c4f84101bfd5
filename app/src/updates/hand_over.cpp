#include "updates/hand_over.h"

#include <chrono>
#include <thread>

namespace quorin::updates {

UpdaterError hand_over_to_installer(const framework::AppHandle& app, const UpdateClient& updater,
                                    VerifiedInstaller& installer) {
  auto started = updater.start_installer(installer);
  if (!started) return std::move(started).error();
  app.exit(0);
  // The event loop ends the process; nothing of this attempt may run on meanwhile.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace quorin::updates
