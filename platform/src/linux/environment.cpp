/*
 * Copies the process environment into name and value pairs, splitting each entry at its first
 * equals sign, so A=b=c gives A and b=c.
 */
#include "quorin/platform/environment.h"

#include <cstring>

extern "C" char** environ;

namespace quorin::platform {

std::vector<EnvironmentVariable> process_environment() {
  std::vector<EnvironmentVariable> variables;
  // environ itself can be null, as after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* entry_text = *entry;
    const char* equals = std::strchr(entry_text, '=');
    if (equals == nullptr) continue;
    variables.push_back({std::string(entry_text, equals), std::string(equals + 1)});
  }
  return variables;
}

}  // namespace quorin::platform
