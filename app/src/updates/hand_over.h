// The updater service's install inside the running application.
#pragma once

#include "framework/app_handle.h"
#include "updates/updater/update_client.h"

namespace quorin::updates {

// Starts the verified installer detached and, once it runs, asks the framework to end the
// process with exit code 0 (the run-event handler lets that through while `quitting` is set or
// no state is managed); the call then never returns. It comes back only with the reason the
// installer could not be started. Not on the main thread, which must run the exit.
UpdaterError hand_over_to_installer(const framework::AppHandle& app, const UpdateClient& updater,
                                    VerifiedInstaller& installer);

}  // namespace quorin::updates
