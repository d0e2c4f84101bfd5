// Start-up: the command line, the registrations, the configuration thread, building the
// application and handing the main thread to its event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "framework/assets.h"
#include "framework/context.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::app {

inline constexpr std::size_t kConfigurationStackBytes = 8 * 1024 * 1024;

using ThreadStarter =
    std::function<Result<void, platform::OsError>(std::size_t stack_bytes, std::function<void()>)>;
using ContextBuilder =
    std::function<Result<framework::AppContext, std::string>(const framework::AssetTable&)>;

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Stops the
// process with exit code 101 when that thread cannot start or the construction fails.
framework::AppContext build_configuration(const framework::AssetTable& assets,
                                          const ThreadStarter& start_thread,
                                          const ContextBuilder& build_context);

// "Quorin could not start: {description}" on stderr, then exit code 101.
[[noreturn]] void stop_start_up(const std::string& description);

// The body of the process entry; the event loop owns the main thread until the process ends.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace quorin::app
