// The two threads that the desktop start leaves running: the one-time session check and the
// periodic update check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "framework/app_handle.h"
#include "quorin/games/games.h"

namespace quorin::app {

inline constexpr std::chrono::seconds kDefaultFirstCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{21600};

// fixture.json's updateCheckDelay as a wait, saturated at the longest one; 20 s when absent.
std::chrono::seconds first_check_delay(std::optional<std::uint64_t> seconds);

// Checks the stored session once (renewing an old one) and drops the answer. Its own thread.
void session_check_thread(const std::shared_ptr<games::Games>& games);

using Sleep = std::function<void(std::chrono::seconds)>;
using UpdateCheck = std::function<void()>;

// Sleeps the first delay, then while App is managed and has a feed: one check, then six hours.
// Ends only when App or its feed is missing. Its own thread.
void update_check_thread(const framework::AppHandle& app, std::chrono::seconds first_delay,
                         const Sleep& sleep, const UpdateCheck& check);

// Blocks the calling thread for `duration`.
void sleep_for(std::chrono::seconds duration);

}  // namespace quorin::app
