#include <windows.h>
#include <shellapi.h>

#include "main/command_line.h"

namespace quorin::app {

// The UTF-16 command line, since argv is already lossy in the ANSI code page.
std::vector<OsText> process_arguments(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::vector<OsText> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

}  // namespace quorin::app
