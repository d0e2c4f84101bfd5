// The player's environment: nothing of the launcher's own reaches the player except a short list
// of variables, and PATH is reduced to the system folders.
#pragma once

#include <vector>

#include "quorin/platform/environment.h"

namespace quorin::games {

enum class EnvironmentProfile {
  // The 14 Windows variables ("SystemRoot" ... "OS"), looked up without regard to case and passed
  // spelled as listed, then PATH = r + "\System32;" + r with r = SystemRoot, or "C:\Windows" when
  // it is unset.
  windows,
  // HOME, USER, LOGNAME, LANG, LC_ALL, TMPDIR, XDG_RUNTIME_DIR, DISPLAY and XAUTHORITY, then
  // PATH = "/usr/bin:/bin".
  linux_desktop,
};

// The profile of the platform this program runs on.
EnvironmentProfile this_platform_profile();

// The player's environment from the launcher's: each listed variable that is set is copied (an
// empty value stays empty, an unset one stays absent), in the profile's order, then PATH.
std::vector<platform::EnvironmentVariable> player_environment(
    EnvironmentProfile profile, const std::vector<platform::EnvironmentVariable>& launcher);

}  // namespace quorin::games
