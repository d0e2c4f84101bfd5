// The updater's setup for a test's fixture server: its release feed and certificate, the
// compiled test key, running version 0.2.0.
#pragma once

#include <chrono>
#include <filesystem>

#include "testing/fixture_server.h"
#include "updates/update_check.h"

namespace quorin::testing {

// Installers go under `data_folder`; `timeout` bounds the feed request.
updates::UpdaterSetup fixture_updater_setup(
    const FixtureServer& server, const std::filesystem::path& data_folder,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorin::testing
