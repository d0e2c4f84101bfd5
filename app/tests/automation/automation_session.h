// One test's automation session: a fixture server, a data home of its own and a report path;
// the fixture's session entry in the credential store is cleared before and after, since all
// runs share it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorin_run.h"
#include "testing/fixture_server.h"
#include "testing/temp_folder.h"

namespace quorin::app::automation_testing {

inline constexpr char kIdentifier[] = "com.tessaly.quorin";

// The credential-store session entry of fixture mode, or of service mode.
void clear_session_entry(const std::string& user);
bool session_entry_present(const std::string& user);

class AutomationSession : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The arguments with --fixture {the server's folder} first and --report {report} last.
  QuorinCommand command(std::vector<std::string> arguments) const;
  // The same with --fixture {fixture_folder}.
  QuorinCommand command_in(const std::filesystem::path& fixture_folder,
                           std::vector<std::string> arguments) const;
  // A fixture folder of its own: the server's fixture.json changed by `edit`, and its certificate.
  std::filesystem::path edited_fixture(const std::function<void(nlohmann::json&)>& edit) const;
  QuorinRun run(std::vector<std::string> arguments) const;
  QuorinRun sign_in(const std::string& account_id) const;

  // Whether the runs ship a pack beside the application (QuorinCommand::shipped_pack).
  bool shipped_pack = true;
  testing::TempFolder home;
  testing::FixtureServer server;
  std::filesystem::path report_path = home / "report.json";
};

}  // namespace quorin::app::automation_testing
