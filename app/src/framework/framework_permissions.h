// The framework's own permission manifests. The framework offers pages one module of its own,
// "event" (listening, unlistening and sending events); "core" holds only the default set made
// of the modules' default sets.
#pragma once

#include <map>
#include <string>

#include "framework/access_control.h"

namespace quorin::framework {

std::map<std::string, PermissionManifest> framework_manifests();

}  // namespace quorin::framework
