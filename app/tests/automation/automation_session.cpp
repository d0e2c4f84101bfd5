/*
 * Gives a test the pieces to run the application against its own fixture server. A run passes
 * through command() to command_in(), which builds the argument list and clears the old report, and
 * then to run_quorin() or run_sign_in(), which start the process and read the report back. The
 * session entry lives in the credential store, outside the test's temporary home, so it is cleared
 * on both sides of a test.
 */
#include "automation_session.h"

#include "quorin/platform/credential_store.h"

namespace quorin::app::automation_testing {

void clear_session_entry(const std::string& user) {
  auto entry = platform::open_credential_entry(kIdentifier, user);
  if (entry) entry->clear();
}

bool session_entry_present(const std::string& user) {
  auto entry = platform::open_credential_entry(kIdentifier, user);
  return entry && entry->load().has_value();
}

void AutomationSession::SetUp() {
  ASSERT_TRUE(server.running());
  clear_session_entry("fixture-client-session");
}

void AutomationSession::TearDown() {
  clear_session_entry("fixture-client-session");
}

QuorinCommand AutomationSession::command(std::vector<std::string> arguments) const {
  return command_in(server.folder(), std::move(arguments));
}

QuorinCommand AutomationSession::command_in(const std::filesystem::path& fixture_folder,
                                            std::vector<std::string> arguments) const {
  QuorinCommand made;
  made.arguments = {"--fixture", fixture_folder.string()};
  made.arguments.insert(made.arguments.end(), arguments.begin(), arguments.end());
  // The report pair goes last, and tests rely on that when they replace the final argument or cut
  // off the final two.
  made.arguments.insert(made.arguments.end(), {"--report", report_path.string()});
  made.data_home = home / "xdg";
  made.report = report_path;
  made.shipped_pack = shipped_pack;
  // A report left by an earlier run in the same test would otherwise be read as this run's result.
  std::filesystem::remove(report_path);
  return made;
}

std::filesystem::path AutomationSession::edited_fixture(
    const std::function<void(nlohmann::json&)>& edit) const {
  // Only the copy is edited, so command() still starts from the server's own unchanged
  // fixture.json.
  nlohmann::json fixture =
      nlohmann::json::parse(testing::read_file(server.folder() / "fixture.json"));
  edit(fixture);
  const auto folder = home / "edited";
  testing::write_file(folder / "fixture.json", fixture.dump(2));
  testing::write_file(folder / "fixture-cert.pem", server.certificate());
  return folder;
}

QuorinRun AutomationSession::run(std::vector<std::string> arguments) const {
  return run_quorin(command(std::move(arguments)));
}

QuorinRun AutomationSession::sign_in(const std::string& account_id) const {
  return run_sign_in(server, command({}), account_id);
}

}  // namespace quorin::app::automation_testing
