#include "desktop_session.h"

#include <signal.h>

#include <nlohmann/json.hpp>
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
  site = server.website();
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

namespace {

void set_fixture_website(const testing::FixtureServer& server, const std::string& address) {
  const std::filesystem::path file = server.folder() / "fixture.json";
  auto fixture = nlohmann::json::parse(testing::read_file(file));
  fixture["website"] = address;
  testing::write_file(file, fixture.dump());
}

}  // namespace

void DesktopSession::sign_in_website_at_start() {
  const std::string origin = site.substr(0, site.size() - std::string("/quorin/").size());
  set_fixture_website(server, origin +
                                  "/cdn-cgi/access/login?id=account-1&email=player%40example.test&"
                                  "remember=1");
}

std::optional<std::string> DesktopSession::site_cookie() const {
  for (const auto& request : server.requests()) {
    if (request["path"] != "/quorin/" || !request["cookie"].is_string()) continue;
    const std::string cookie = request["cookie"];
    if (cookie.find("quorin_site=") != std::string::npos) return cookie;
  }
  return std::nullopt;
}

void DesktopSession::expect_cookie_on_next_start() {
  set_fixture_website(server, site);
  server.clear_requests();
  start();
  EXPECT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s))
      << "the next start sent no cookie";
  desk->request_close(main_window());
  EXPECT_EQ(wait_for_exit(15s), 0);
}

bool DesktopSession::wait_until(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

}  // namespace quorin::app::desktop_testing
