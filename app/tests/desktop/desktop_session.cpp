#include "desktop_session.h"

#include <signal.h>

#include <cmath>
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

void set_fixture_members(const testing::FixtureServer& server, const nlohmann::json& members) {
  const std::filesystem::path file = server.folder() / "fixture.json";
  auto fixture = nlohmann::json::parse(testing::read_file(file));
  fixture.update(members);
  testing::write_file(file, fixture.dump());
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
  debug_port = window_testing::free_port();
  set_fixture_members(server, {{"debugPort", debug_port}});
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
  ASSERT_TRUE(wait_until([&] { return main_window() != 0; }, 30s)) << "the window did not map";
  page = window_testing::wait_for_page(debug_port, "quorin://app.invalid/index.html");
  ASSERT_TRUE(page) << "the page is not on the debugging port";
  // Signed out or signing in, the website tab shows a page of the same listener.
  website = window_testing::wait_for_page(debug_port, site.substr(0, site.find("/quorin/")));
  ASSERT_TRUE(website) << "the website is not on the debugging port";
  // Loaded: its own document (not the first blank one) complete.
  const std::string loaded =
      "location.href !== 'about:blank' && document.readyState === 'complete'";
  ASSERT_EQ(window_testing::evaluate_until(debug_port, *page, loaded, true), true);
  ASSERT_EQ(window_testing::evaluate_until(debug_port, *website, loaded, true), true);
  // The page's calls are answered in order: once one made now is, the listeners it asked for
  // as it started are in place (an event sent before would be lost).
  ASSERT_TRUE(
      page_shows("__QUORIN__.core.invoke('games_status').then(function () {"
                 " return true; })",
                 true))
      << "the page's calls are not answered";
  // Qt makes the native window anew once the web views are in it: the one mapped now stays.
  ASSERT_TRUE(wait_until([&] { return main_window() != 0; }, 10s)) << "the window went";
}

XWindow DesktopSession::main_window() {
  for (XWindow candidate : desk->windows_of(program->id())) {
    if (desk->title(candidate) == "Quorin" && desk->mapped(candidate)) return candidate;
  }
  return 0;
}

std::optional<int> DesktopSession::wait_for_exit(std::chrono::milliseconds limit) {
  // Asked at least once: a limit of 0 is "has it ended by now".
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto code = program->exit_code_now();
    if (code && code->has_value()) return static_cast<int>(**code);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void DesktopSession::signal(int number) {
  ::kill(static_cast<pid_t>(program->id()), number);
}

std::filesystem::path DesktopSession::screenshot(const std::string& name) {
  // Two frames later the page's last change is painted; then the screen holds still.
  page_eval(
      "new Promise(function (done) { requestAnimationFrame(function () {"
      " requestAnimationFrame(function () { done(true); }); }); })");
  wait_for_still(desk->screen());
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path path = std::filesystem::path(QUORIN_SCREENSHOT_DIR) /
                                     (std::string(test->name()) + "-" + name + ".png");
  EXPECT_TRUE(desk->screenshot(path)) << path;
  return path;
}

std::string DesktopSession::log() const {
  return testing::read_file(home / "quorin.log");
}

void DesktopSession::sign_in_website_at_start() {
  const std::string origin = site.substr(0, site.size() - std::string("/quorin/").size());
  set_fixture_members(server,
                      {{"website", origin + "/cdn-cgi/access/login?id=account-1&email=player%"
                                            "40example.test&remember=1"}});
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
  set_fixture_members(server, {{"website", site}});
  server.clear_requests();
  start();
  EXPECT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s))
      << "the next start sent no cookie";
  desk->request_close(main_window());
  EXPECT_EQ(wait_for_exit(15s), 0);
}

nlohmann::json DesktopSession::page_eval(const std::string& expression) {
  if (!page) return nullptr;
  return window_testing::evaluate(debug_port, *page, expression).value_or(nullptr);
}

bool DesktopSession::page_shows(const std::string& expression, const nlohmann::json& expected,
                                std::chrono::milliseconds limit) {
  if (!page) return false;
  return window_testing::evaluate_until(debug_port, *page, expression, expected, limit) == expected;
}

bool DesktopSession::website_shows(const std::string& expression, const nlohmann::json& expected,
                                   std::chrono::milliseconds limit) {
  if (!website) return false;
  return window_testing::evaluate_until(debug_port, *website, expression, expected, limit) ==
         expected;
}

bool DesktopSession::room_shows(const std::string& phase, std::chrono::milliseconds limit) {
  return page_shows(
      "__QUORIN__.core.invoke('games_status').then(function (s) {"
      " return s.room.phase; })",
      phase, limit);
}

void DesktopSession::focus() {
  const XWindow window = main_window();
  ASSERT_NE(window, 0u) << "no window to focus";
  desk->focus(window);
  ASSERT_TRUE(wait_until([&] { return desk->focused() == window; }, 5s))
      << "the X server did not give the window the focus";
  // The view that holds the focus in the window: the page, or the website on its tab.
  const auto has_focus = [&](const window_testing::DevToolsPage& view) {
    return window_testing::evaluate(debug_port, view, "document.hasFocus()") == true;
  };
  ASSERT_TRUE(wait_until([&] { return has_focus(*page) || has_focus(*website); }, 5s))
      << "the program did not take the focus";
}

std::optional<WindowGeometry> DesktopSession::content() {
  const auto window = desk->geometry(main_window());
  const nlohmann::json size = page_eval("[innerWidth, innerHeight, devicePixelRatio]");
  if (!window || !size.is_array() || size.size() != 3) return std::nullopt;
  const auto height = static_cast<int>(std::lround(size[1].get<double>() * size[2].get<double>()));
  return WindowGeometry{window->x, window->y + window->height - height, window->width, height};
}

void DesktopSession::wait_for_still(const WindowGeometry& area) {
  // Drawn whole: two looks alike in a row (a moving picture is taken as it is after 2 s).
  std::vector<std::uint32_t> last = desk->pixels(area);
  wait_until(
      [&] {
        std::vector<std::uint32_t> now = desk->pixels(area);
        const bool still = now == last;
        last = std::move(now);
        return still;
      },
      2s);
}

bool DesktopSession::wait_for_change(const WindowGeometry& area,
                                     const std::vector<std::uint32_t>& before,
                                     std::chrono::milliseconds limit) {
  if (!wait_until([&] { return desk->pixels(area) != before; }, limit)) return false;
  wait_for_still(area);
  return true;
}

void DesktopSession::choose_from_menu(int menu, const std::vector<std::string>& in_menu,
                                      const std::string& shot) {
  ASSERT_FALSE(in_menu.empty());
  focus();
  if (HasFatalFailure()) return;
  // The pointer rests off the window, where no menu opens under it.
  const WindowGeometry screen = desk->screen();
  desk->move_pointer(screen.width - 1, screen.height - 1);
  const auto window = desk->geometry(main_window());
  ASSERT_TRUE(window);
  const std::int64_t pid = program->id();
  ASSERT_TRUE(desk->popups_of(pid).empty()) << "a menu is open already";

  // Alt alone selects the bar (drawn no differently); Right moves along it, Down opens the menu.
  std::vector<std::string> to_menu = {"Alt_L"};
  to_menu.insert(to_menu.end(), static_cast<std::size_t>(menu), "Right");
  to_menu.push_back("Down");
  desk->tap(to_menu);
  ASSERT_TRUE(wait_until([&] { return desk->popups_of(pid).size() == 1; }, 5s))
      << "the menu did not open";
  const XWindow popup = desk->popups_of(pid).front();
  const auto area = desk->geometry(popup);
  ASSERT_TRUE(area);
  // Each menu opens under its title: the first near the window's left edge, the next beyond the
  // first title ("Quorin", some 50 px wide).
  EXPECT_EQ(area->x - window->x < 40, menu == 0) << "menu " << menu << " opened at " << area->x;
  // Drawn whole before the first key moves in it.
  wait_for_change(*area, {}, 5s);
  if (!shot.empty()) screenshot(shot + "-menu");
  for (std::size_t i = 0; i + 1 < in_menu.size(); ++i) {
    const auto before = desk->pixels(*area);
    desk->keys({in_menu[i]});
    ASSERT_TRUE(wait_for_change(*area, before, 5s)) << in_menu[i] << " did not move in the menu";
  }
  if (!shot.empty()) screenshot(shot + "-chosen");
  desk->keys({in_menu.back()});
  ASSERT_TRUE(wait_until([&] { return desk->popups_of(pid).empty(); }, 5s))
      << "the menu did not close";
}

void DesktopSession::click_element(const std::string& id) {
  // Where a person sees it: shown, enabled and not under anything else (a dialog).
  const std::string where = "(function () { var e = document.getElementById(" +
                            nlohmann::json(id).dump() +
                            "); if (!e || e.hidden || e.disabled) return null;"
                            " var r = e.getBoundingClientRect();"
                            " if (r.width === 0 || r.height === 0) return null;"
                            " var x = r.left + r.width / 2, y = r.top + r.height / 2;"
                            " var top = document.elementFromPoint(x, y);"
                            " if (!top || (top !== e && !e.contains(top))) return null;"
                            " return [x, y, devicePixelRatio]; })()";
  nlohmann::json point;
  ASSERT_TRUE(wait_until([&] { return (point = page_eval(where)).is_array(); }, 10s))
      << "the page does not show #" << id << " to click";
  const auto area = content();
  ASSERT_TRUE(area);
  const double scale = point[2].get<double>();
  desk->click(area->x + static_cast<int>(std::lround(point[0].get<double>() * scale)),
              area->y + static_cast<int>(std::lround(point[1].get<double>() * scale)));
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
