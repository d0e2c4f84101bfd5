// The player's command line, read strictly: what the launcher may give and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorin::test_player {

struct Embedding {
  std::int64_t wid = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CommandLine {
  bool headless = false;
  std::optional<std::string> log_file;
  std::optional<std::uint32_t> max_fps;
  std::optional<Embedding> embed;
  std::string pack;
  std::string status;
  std::string save;
  std::optional<double> autoplay;
  std::optional<std::string> screenshot;
};

// Reads the arguments after the program. The error names the first argument that does not fit:
// an unknown option, a repeated one, a malformed number, a missing "--" or a missing
// --quorin-pack=, --quorin-status= or --quorin-save=.
struct ParsedCommandLine {
  std::optional<CommandLine> command_line;
  std::string error;
};
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace quorin::test_player
