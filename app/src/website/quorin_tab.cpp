#include "website/quorin_tab.h"

#include <algorithm>
#include <thread>

namespace quorin::website {
namespace {

using Clock = std::chrono::steady_clock;

// A question dropped as the process ends comes back at once: no busy loop then.
constexpr auto kAskAgainPause = std::chrono::milliseconds(100);

}  // namespace

framework::ViewPresence await_tab(const QuorinTab& tab, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const framework::ViewPresence presence = tab.exists();
    if (presence != framework::ViewPresence::silent) return presence;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return presence;
    std::this_thread::sleep_for(std::min<Clock::duration>(kAskAgainPause, left));
  }
}

}  // namespace quorin::website
