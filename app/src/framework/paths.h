// The folders the framework resolves for the application.
#pragma once

#include <filesystem>
#include <string>

#include "quorin/platform/result.h"

namespace quorin::framework {

// The user's local application data folder ($XDG_DATA_HOME or ~/.local/share on Linux,
// LocalAppData on Windows).
Result<std::filesystem::path, std::string> local_data_dir();

// The resource folder: the executable's own folder. Needs the built application.
Result<std::filesystem::path, std::string> resource_dir();

}  // namespace quorin::framework
