#include "desktop_session.h"

#include <signal.h>

#include <thread>

#include "quorin/platform/credential_store.h"
#include "quorin/platform/environment.h"

namespace quorin::app::desktop_testing {
namespace {

using namespace std::chrono_literals;

constexpr char kIdentifier[] = "com.tessaly.quorin";
constexpr char kFixtureUser[] = "fixture-client-session";

void clear_session_entry() {
  auto entry = platform::open_credential_entry(kIdentifier, kFixtureUser);
  if (entry) entry->clear();
}

}  // namespace

void DesktopSession::SetUp() {
  ASSERT_TRUE(server.running());
  display.emplace();
  ASSERT_TRUE(display->running()) << "Xvfb did not start";
  desk.emplace(display->name());
  ASSERT_TRUE(desk->connected());
  clear_session_entry();
}

void DesktopSession::TearDown() {
  if (program) {
    auto code = program->exit_code_now();
    if (!code || !code->has_value()) (void)program->terminate();
    (void)program->wait();
  }
  if (HasFailure()) std::cerr << "--- quorin's standard error:\n" << log() << "---" << std::endl;
  clear_session_entry();
}

void DesktopSession::start(std::vector<std::string> arguments) {
  std::vector<platform::EnvironmentVariable> environment;
  for (auto& variable : platform::process_environment()) {
    if (variable.name == "DISPLAY" || variable.name == "WAYLAND_DISPLAY" ||
        variable.name == "XDG_DATA_HOME") {
      continue;
    }
    environment.push_back(std::move(variable));
  }
  environment.push_back({"DISPLAY", display->name()});
  environment.push_back({"XDG_DATA_HOME", (home / "xdg").string()});
  environment.push_back({"QUORIN_TEST_LOG", (home / "quorin.log").string()});
  platform::ProcessCommand command;
  // The shell keeps the program's standard error and then becomes the program (same pid).
  command.program = "/bin/sh";
  command.arguments = {"-c", "exec \"$0\" \"$@\" 2>>\"$QUORIN_TEST_LOG\"", QUORIN_APP_EXECUTABLE,
                       "--fixture", server.folder().string()};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.environment = std::move(environment);
  auto started = platform::start_process(command);
  ASSERT_TRUE(started.has_value()) << "could not start " << QUORIN_APP_EXECUTABLE;
  program.emplace(std::move(started).value());
  // Settled: the same mapped window for half a second.
  XWindow seen = 0;
  int steady = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (steady < 10 && std::chrono::steady_clock::now() < deadline) {
    const XWindow now = main_window();
    steady = now != 0 && now == seen ? steady + 1 : 0;
    seen = now;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(steady, 10) << "the window did not map";
}

XWindow DesktopSession::main_window() {
  for (XWindow candidate : desk->windows_of(program->id())) {
    if (desk->title(candidate) == "Quorin" && desk->mapped(candidate)) return candidate;
  }
  return 0;
}

std::optional<int> DesktopSession::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto code = program->exit_code_now();
    if (code && code->has_value()) return static_cast<int>(**code);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void DesktopSession::signal(int number) {
  ::kill(static_cast<pid_t>(program->id()), number);
}

std::filesystem::path DesktopSession::screenshot(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path path = std::filesystem::path(QUORIN_SCREENSHOT_DIR) /
                                     (std::string(test->name()) + "-" + name + ".png");
  EXPECT_TRUE(desk->screenshot(path)) << path;
  return path;
}

std::string DesktopSession::log() const {
  return testing::read_file(home / "quorin.log");
}

}  // namespace quorin::app::desktop_testing
