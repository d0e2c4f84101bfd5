/*
 * Words an exit code in decimal, such as 5, or in hex once the top bit is set, such as 0xc0000005.
 */
#include "quorin/platform/exit_status.h"

#include <charconv>

namespace quorin::platform {

std::string exit_status_text(std::uint32_t code) {
  if ((code & 0x8000'0000U) == 0) return "exit code: " + std::to_string(code);
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, code, 16).ptr;
  return "exit code: 0x" + std::string(digits, end);
}

}  // namespace quorin::platform
