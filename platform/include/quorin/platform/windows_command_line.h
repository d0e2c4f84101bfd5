// The Windows command line of a program and its arguments, quoted so that the C runtime's
// parser (CommandLineToArgvW) gives back each argument whole. Pure text work: it is used by the
// Windows twin of process.h and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

// One argument, quoted when it is empty or holds a blank, a tab, a line break or a quote.
// Inside quotes, a quote is escaped with a backslash and the backslashes before a quote, or
// before the closing quote, are doubled; other backslashes stay as they are.
std::string quote_windows_argument(std::string_view argument);

// The program in quotes (a file name cannot hold a quote), then each argument quoted, joined
// by single blanks.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace quorin::platform
