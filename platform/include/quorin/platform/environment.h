// This process's own environment, read whole (the player's environment is built from it).
#pragma once

#include <string>
#include <vector>

namespace quorin::platform {

struct EnvironmentVariable {
  std::string name;   // UTF-8
  std::string value;  // UTF-8

  bool operator==(const EnvironmentVariable&) const = default;
};

// Every variable of this process, in the system's order. On Windows the hidden per-drive entries
// ("=C:=C:\...") are left out. Reads a snapshot; another thread must not change the environment
// meanwhile (nothing in this program does).
std::vector<EnvironmentVariable> process_environment();

}  // namespace quorin::platform
