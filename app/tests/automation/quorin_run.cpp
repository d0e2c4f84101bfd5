/*
 * Starts the built application as a child process, waits for it under a time limit and collects
 * its exit code and report. start_quorin() chooses the executable and environment, and finish()
 * polls until the process ends; run_quorin() joins the two. run_sign_in() has work to do between
 * them, since the application waits for a code that has to be approved on the server while it
 * runs.
 */
#include "quorin_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quorin/platform/environment.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"

namespace quorin::app::automation_testing {
namespace {

using namespace std::chrono_literals;

// The longest any one action may take here; the "play" action waits for the stand-in player.
constexpr auto kRunLimit = 120s;

std::vector<platform::EnvironmentVariable> run_environment(const std::filesystem::path& home) {
  std::vector<platform::EnvironmentVariable> environment;
  // The inherited XDG_DATA_HOME is left out so that the one added after the loop is the only entry
  // of that name, and the run cannot reach the user's real data.
  for (auto& variable : platform::process_environment()) {
    // No display: automation mode must not need one.
    if (variable.name == "DISPLAY" || variable.name == "WAYLAND_DISPLAY" ||
        variable.name == "XDG_DATA_HOME") {
      continue;
    }
    environment.push_back(std::move(variable));
  }
  environment.push_back({"XDG_DATA_HOME", home.string()});
  return environment;
}

// The built application as a copy that ships no pack: its folder is the resource folder, so a
// folder of its own holds a hard link to it (a copy where links cannot be made) and the staged
// stand-in player, without the packs/ folder. Made once per test process.
std::filesystem::path application_without_shipped_pack() {
  // `folder` is declared before `made` because `made` is built inside it. Both are static, so the
  // copy stays in place for later runs and is removed when the test process exits.
  static const testing::TempFolder folder;
  static const std::filesystem::path made = [] {
    const std::filesystem::path built = QUORIN_APP_EXECUTABLE;
    const std::filesystem::path copy = folder / built.filename().string();
    std::error_code error;
    std::filesystem::create_hard_link(built, copy, error);
    // Hard links fail across file systems, for example when the temporary folder is on another
    // mount; a full copy then takes its place.
    if (error) std::filesystem::copy_file(built, copy);
    std::filesystem::create_directory_symlink(built.parent_path() / "player", folder / "player");
    return copy;
  }();
  return made;
}

}  // namespace

platform::Process start_quorin(const QuorinCommand& command) {
  platform::ProcessCommand process;
  process.program = command.shipped_pack ? std::filesystem::path(QUORIN_APP_EXECUTABLE)
                                         : application_without_shipped_pack();
  process.arguments = command.arguments;
  process.environment = run_environment(command.data_home);
  auto started = platform::start_process(process);
  if (!started) {
    // The failure is recorded first so that the log names the program. There is no process to
    // return, so the whole test process then ends.
    ADD_FAILURE() << "could not start " << process.program;
    std::abort();
  }
  return std::move(started).value();
}

QuorinRun finish(platform::Process& process, const std::optional<std::filesystem::path>& report) {
  QuorinRun run;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  for (;;) {
    auto code = process.exit_code_now();
    // There are two layers: the outer one says whether the query worked, the inner one whether the
    // process has ended. A failed query counts as still running and is tried again until the
    // deadline.
    if (code && code->has_value()) {
      run.exit_code = static_cast<int>(**code);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the application did not end in time";
      // After a timeout exit_code keeps its initial -1, so a test that expects 0 or 1 fails as
      // well.
      static_cast<void>(process.terminate());
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (report && std::filesystem::exists(*report)) run.report = testing::read_file(*report);
  return run;
}

QuorinRun run_quorin(const QuorinCommand& command) {
  platform::Process process = start_quorin(command);
  return finish(process, command.report);
}

QuorinRun run_sign_in(const testing::FixtureServer& server, QuorinCommand command,
                      const std::string& account_id) {
  command.arguments.insert(command.arguments.end(), {"--automation", "sign-in"});
  platform::Process process = start_quorin(command);
  std::string code;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (code.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto links = server.request("GET", "/control/links");
    for (const auto& link : links.body.is_array() ? links.body : nlohmann::json::array()) {
      // A link without an "approved" field counts as approved and is passed over. If several are
      // open, the last one listed gives the code.
      if (!link.value("approved", true)) code = link.value("code", "");
    }
    if (code.empty()) std::this_thread::sleep_for(50ms);
  }
  // This does not return early: the process has been started, so finish() must still wait for it
  // or end it.
  EXPECT_FALSE(code.empty()) << "no sign-in code was asked for";
  if (!code.empty()) {
    server.approve(code, {{"id", account_id}, {"email", account_id + "@example.test"}});
  }
  return finish(process, command.report);
}

// The version names the folder and is also passed to the pack: version 7 goes to content/room/7.
void publish_pack(const testing::FixtureServer& server, std::uint64_t version) {
  testing::write_stand_in_pack(server.folder() / "content" / "room" / std::to_string(version),
                               nlohmann::json::object(), version);
}

}  // namespace quorin::app::automation_testing
