// Runs the built application in automation mode as a test rig would: no display, its own data
// home, and the report read back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorin/platform/process.h"
#include "testing/fixture_server.h"

namespace quorin::app::automation_testing {

struct QuorinRun {
  int exit_code = -1;
  std::optional<std::string> report;  // the report file's bytes, when one was written
};

// The application's arguments after its own path, and where the local data folder lives.
struct QuorinCommand {
  std::vector<std::string> arguments;
  std::filesystem::path data_home;              // XDG_DATA_HOME of the run
  std::optional<std::filesystem::path> report;  // read back after the run
  // False: an installed copy that ships no pack (the built application, its stand-in player and
  // no packs/ folder beside it), for what happens before any pack is installed.
  bool shipped_pack = true;
};

// Starts the application; the caller waits with finish().
platform::Process start_quorin(const QuorinCommand& command);
QuorinRun finish(platform::Process& process, const std::optional<std::filesystem::path>& report);

QuorinRun run_quorin(const QuorinCommand& command);

// Runs "sign-in" and approves its code for `account_id` through the server's control interface.
QuorinRun run_sign_in(const testing::FixtureServer& server, QuorinCommand command,
                      const std::string& account_id);

// Publishes a stand-in pack of `version` on the server's content server.
void publish_pack(const testing::FixtureServer& server, std::uint64_t version);

}  // namespace quorin::app::automation_testing
