// The periodic thread's update check: one whole check on the calling thread.
#pragma once

#include "framework/app_handle.h"

namespace quorin::updates {

// Runs one scheduled feed check to its end on the calling thread; its outcome reaches the page
// through the update status. Any thread but the main thread.
void run_update_check_blocking(const framework::AppHandle& app);

}  // namespace quorin::updates
