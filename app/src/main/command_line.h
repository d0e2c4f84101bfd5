// The command line: six exact, case-sensitive options; never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorin::app {

// One argument as the system gives it: bytes on Linux, UTF-16 on Windows.
using OsText = std::filesystem::path::string_type;

struct CommandLine {
  std::optional<std::filesystem::path> fixture;     // --fixture, raw
  std::optional<std::string> automation;            // --automation, Unicode only
  std::optional<std::filesystem::path> report;      // --report, raw
  std::optional<std::filesystem::path> screenshot;  // --screenshot, raw
  std::optional<std::string> account;               // --account, Unicode only
  bool games = false;                               // --games
};

// The argument as Unicode (UTF-8), or none when it is not valid Unicode.
std::optional<std::string> to_unicode(const std::string& text);
std::optional<std::string> to_unicode(const std::wstring& text);

// Reads the arguments that follow the program's own path.
CommandLine parse_command_line(const std::vector<OsText>& arguments);

// The process's arguments after the program's own path, as the system gave them.
std::vector<OsText> process_arguments(int argc, char** argv);

}  // namespace quorin::app
