/*
 * Builds a new variable list out of the launcher's: a name from the profile's fixed list is
 * carried over when the launcher has it, and a variable outside that list is dropped. PATH is not
 * carried over; it is put together here and added last. player_environment picks the list,
 * copy_listed walks it in order and lookup finds the values. The launcher's own list is read and
 * never changed.
 */
#include "quorin/games/player_environment.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::games {
namespace {

using platform::EnvironmentVariable;

constexpr std::array<std::string_view, 14> kWindowsNames = {"SystemRoot",
                                                            "SystemDrive",
                                                            "windir",
                                                            "TEMP",
                                                            "TMP",
                                                            "APPDATA",
                                                            "LOCALAPPDATA",
                                                            "USERPROFILE",
                                                            "HOMEDRIVE",
                                                            "HOMEPATH",
                                                            "PROCESSOR_ARCHITECTURE",
                                                            "NUMBER_OF_PROCESSORS",
                                                            "PATHEXT",
                                                            "OS"};

constexpr std::array<std::string_view, 9> kLinuxNames = {
    "HOME",    "USER",      "LOGNAME", "LANG", "LC_ALL", "TMPDIR", "XDG_RUNTIME_DIR",
    "DISPLAY", "XAUTHORITY"};

// Works on ASCII letters alone, whatever the locale: 'Q' becomes 'q', and a byte of a UTF-8
// sequence stays as it is.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> lookup(const std::vector<EnvironmentVariable>& launcher,
                                  std::string_view name, bool ignore_case) {
  for (const EnvironmentVariable& variable : launcher) {
    // Windows ignores case in variable names, so "Path" and "PATH" are one name there; on Linux
    // they are two. The first match wins if the launcher's list holds a name twice.
    if (ignore_case ? same_ignoring_case(variable.name, name) : variable.name == name) {
      return variable.value;
    }
  }
  return std::nullopt;
}

template <std::size_t N>
std::vector<EnvironmentVariable> copy_listed(const std::array<std::string_view, N>& names,
                                             const std::vector<EnvironmentVariable>& launcher,
                                             bool ignore_case) {
  std::vector<EnvironmentVariable> environment;
  for (std::string_view name : names) {
    // A name the launcher lacks is left out, not passed on as empty text. The entry takes its
    // spelling from the list, so a launcher's "SYSTEMROOT" comes out as "SystemRoot".
    if (auto value = lookup(launcher, name, ignore_case)) {
      environment.push_back({std::string(name), std::move(*value)});
    }
  }
  return environment;
}

}  // namespace

EnvironmentProfile this_platform_profile() {
#if defined(_WIN32)
  return EnvironmentProfile::windows;
#else
  return EnvironmentProfile::linux_desktop;
#endif
}

std::vector<EnvironmentVariable> player_environment(
    EnvironmentProfile profile, const std::vector<EnvironmentVariable>& launcher) {
  if (profile == EnvironmentProfile::linux_desktop) {
    std::vector<EnvironmentVariable> environment = copy_listed(kLinuxNames, launcher, false);
    environment.push_back({"PATH", "/usr/bin:/bin"});
    return environment;
  }
  std::vector<EnvironmentVariable> environment = copy_listed(kWindowsNames, launcher, true);
  // With SystemRoot set to D:\Win, PATH becomes D:\Win\System32;D:\Win. The fallback applies when
  // the launcher has no such variable.
  const std::string root = lookup(launcher, "SystemRoot", true).value_or("C:\\Windows");
  environment.push_back({"PATH", root + "\\System32;" + root});
  return environment;
}

}  // namespace quorin::games
