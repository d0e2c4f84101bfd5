// How an ended player's exit code reads in messages.
#pragma once

#include <cstdint>
#include <string>

namespace quorin::games {

// "exit code: 3"; a code with its highest bit set (a Windows exception code) in lower-case
// hexadecimal: "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t code);

}  // namespace quorin::games
