// How an ended child's exit code reads in messages (the player's, in the game library's).
#pragma once

#include <cstdint>
#include <string>

namespace quorin::platform {

// "exit code: 3"; a code with its highest bit set (a Windows exception code) in lower-case
// hexadecimal: "exit code: 0xc0000005". Any thread may call it.
std::string exit_status_text(std::uint32_t code);

}  // namespace quorin::platform
