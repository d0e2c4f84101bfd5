/*
 * Turns a configured number of seconds into a wait and runs the bodies of two background threads.
 * One asks for a single session check; the other alternates checks with sleeps until it finds no
 * App or no feed.
 */
#include "main/desktop_threads.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "main/app_state.h"

namespace quorin::app {

std::chrono::seconds first_check_delay(std::optional<std::uint64_t> seconds) {
  if (!seconds) return kDefaultFirstCheckDelay;
  using Rep = std::chrono::seconds::rep;
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  // Clamped before the cast, since a count above the signed maximum would become a negative wait.
  return std::chrono::seconds(static_cast<Rep>(std::min(*seconds, kLongest)));
}

void session_check_thread(const std::shared_ptr<games::Games>& games) {
  static_cast<void>(games->auth().check_session());
}

void update_check_thread(const framework::AppHandle& app, std::chrono::seconds first_delay,
                         const Sleep& sleep, const UpdateCheck& check) {
  sleep(first_delay);
  for (;;) {
    {
      // Looked up anew each round and released before the check and the long sleep, so this thread
      // does not keep App alive meanwhile.
      const std::shared_ptr<App> state = app.try_state<App>();
      if (state == nullptr || !state->update_settings.feed) return;
    }
    check();
    sleep(kUpdateCheckPeriod);
  }
}

void sleep_for(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace quorin::app
