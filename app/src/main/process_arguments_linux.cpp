/*
 * Collects the command line's words for parsing, leaving out argv[0], the program's name.
 */
#include "main/command_line.h"

namespace quorin::app {

std::vector<OsText> process_arguments(int argc, char** argv) {
  std::vector<OsText> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace quorin::app
