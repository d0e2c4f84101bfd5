#include "updates/blocking_check.h"

namespace quorin::updates {

// The feed check itself comes with the updater.
void run_update_check_blocking(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace quorin::updates
