#include "desktop_fixture.h"

#include <signal.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "png_file.h"
#include "quorin/platform/credential_store.h"

namespace quorin::desktop_testing {
namespace {

using namespace std::chrono_literals;

constexpr char kIdentifier[] = "com.tessaly.quorin";
constexpr char kFixtureUser[] = "fixture-client-session";

void clear_session_entry() {
  auto entry = platform::open_credential_entry(kIdentifier, kFixtureUser);
  if (entry) entry->clear();
}

// Whether signal `number` sent to the process `pid` is still waiting for one of its threads to
// take it (the ShdPnd mask of its status file); false once taken, or with the process gone.
bool signal_pending(pid_t pid, int number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string field = "ShdPnd:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) != 0) continue;
    const std::uint64_t mask = std::stoull(line.substr(field.size()), nullptr, 16);
    return ((mask >> (number - 1)) & 1U) != 0;
  }
  return false;
}

}  // namespace

void DesktopTest::SetUp() {
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(desk.connected());
  clear_session_entry();
  site = server.website();
}

void DesktopTest::TearDown() {
  run.child.kill();
  if (HasFailure()) {
    std::cerr << "--- quorin's standard error:\n" << run.child.err() << "---" << std::endl;
  }
  clear_session_entry();
}

void DesktopTest::start(const std::vector<std::string>& arguments, const Environment& extra) {
  run = start_window(session, desk, server, arguments, extra);
  ASSERT_TRUE(run.ready()) << "the window or its pages did not come";
  // The page's calls are answered in order: once one made now is, the listeners it asked for
  // as it started are in place (an event sent before would be lost).
  ASSERT_TRUE(
      page_shows("__QUORIN__.core.invoke('games_status').then(function () {"
                 " return true; })",
                 true))
      << "the page's calls are not answered";
}

XWindow DesktopTest::main_window() {
  const auto window =
      desk.wait_for_window(static_cast<std::uint32_t>(run.child.pid()), "Quorin", 0ms);
  return window ? window->id : 0;
}

std::optional<int> DesktopTest::wait_for_exit(std::chrono::milliseconds limit) {
  return run.child.wait(limit);
}

void DesktopTest::signal(int number) {
  // The same signal still pending would take this one in: the program would see one of them.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (signal_pending(run.child.pid(), number) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ::kill(run.child.pid(), number);
}

std::filesystem::path DesktopTest::screenshot(const std::string& name) {
  // Two frames later the page's last change is painted; then the screen holds still.
  page_eval(
      "new Promise(function (done) { requestAnimationFrame(function () {"
      " requestAnimationFrame(function () { done(true); }); }); })");
  wait_for_still(desk.screen());
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return save_shot(desk.grab(desk.screen()), std::string(test->name()) + "-" + name);
}

void DesktopTest::sign_in_website_at_start() {
  const std::string origin = site.substr(0, site.size() - std::string("/quorin/").size());
  edit_fixture(server, {{"website", origin + "/cdn-cgi/access/login?id=account-1&email=player%"
                                             "40example.test&remember=1"}});
}

std::optional<std::string> DesktopTest::site_cookie() const {
  for (const auto& request : server.requests()) {
    if (request["path"] != "/quorin/" || !request["cookie"].is_string()) continue;
    const std::string cookie = request["cookie"];
    if (cookie.find("quorin_site=") != std::string::npos) return cookie;
  }
  return std::nullopt;
}

void DesktopTest::expect_cookie_on_next_start() {
  edit_fixture(server, {{"website", site}});
  server.clear_requests();
  start();
  EXPECT_TRUE(wait_until([&] { return site_cookie().has_value(); }, 10s))
      << "the next start sent no cookie";
  desk.request_close(main_window());
  EXPECT_EQ(wait_for_exit(15s), 0);
}

nlohmann::json DesktopTest::page_eval(const std::string& expression) {
  if (!run.shell) return nullptr;
  return evaluate(run.debug_port, *run.shell, expression).value_or(nullptr);
}

bool DesktopTest::page_shows(const std::string& expression, const nlohmann::json& expected,
                             std::chrono::milliseconds limit) {
  if (!run.shell) return false;
  return evaluate_until(run.debug_port, *run.shell, expression, expected, limit) == expected;
}

bool DesktopTest::website_shows(const std::string& expression, const nlohmann::json& expected,
                                std::chrono::milliseconds limit) {
  if (!run.website) return false;
  return evaluate_until(run.debug_port, *run.website, expression, expected, limit) == expected;
}

bool DesktopTest::room_shows(const std::string& phase, std::chrono::milliseconds limit) {
  return page_shows(
      "__QUORIN__.core.invoke('games_status').then(function (s) {"
      " return s.room.phase; })",
      phase, limit);
}

void DesktopTest::focus() {
  const XWindow window = main_window();
  ASSERT_NE(window, 0u) << "no window to focus";
  desk.focus(window);
  ASSERT_TRUE(wait_until([&] { return desk.focused() == window; }, 5s))
      << "the X server did not give the window the focus";
  // The view that holds the focus in the window: the page, or the website on its tab.
  const auto has_focus = [&](const DevToolsPage& view) {
    return evaluate(run.debug_port, view, "document.hasFocus()") == true;
  };
  ASSERT_TRUE(wait_until([&] { return has_focus(*run.shell) || has_focus(*run.website); }, 5s))
      << "the program did not take the focus";
}

std::optional<WindowGeometry> DesktopTest::content() {
  const auto window = desk.geometry(main_window());
  const nlohmann::json size = page_eval("[innerWidth, innerHeight, devicePixelRatio]");
  if (!window || !size.is_array() || size.size() != 3) return std::nullopt;
  const auto height = static_cast<int>(std::lround(size[1].get<double>() * size[2].get<double>()));
  return WindowGeometry{window->x, window->y + window->height - height, window->width, height};
}

void DesktopTest::wait_for_still(const WindowGeometry& area) {
  // Drawn whole: two looks alike in a row (a moving picture is taken as it is after 2 s).
  QImage last = desk.grab(area);
  wait_until(
      [&] {
        QImage now = desk.grab(area);
        const bool still = now == last;
        last = std::move(now);
        return still;
      },
      2s);
}

bool DesktopTest::wait_for_change(const WindowGeometry& area, const QImage& before,
                                  std::chrono::milliseconds limit) {
  if (!wait_until([&] { return desk.grab(area) != before; }, limit)) return false;
  wait_for_still(area);
  return true;
}

void DesktopTest::choose_from_menu(int menu, const std::vector<std::string>& in_menu,
                                   const std::string& shot) {
  ASSERT_FALSE(in_menu.empty());
  focus();
  if (HasFatalFailure()) return;
  // The pointer rests off the window, where no menu opens under it.
  const WindowGeometry screen = desk.screen();
  desk.move_pointer(screen.width - 1, screen.height - 1);
  const auto window = desk.geometry(main_window());
  ASSERT_TRUE(window);
  const std::uint32_t pid = static_cast<std::uint32_t>(run.child.pid());
  ASSERT_TRUE(desk.popups_of(pid).empty()) << "a menu is open already";

  // Alt alone selects the bar (drawn no differently); Right moves along it, Down opens the menu.
  std::vector<std::string> to_menu = {"Alt_L"};
  to_menu.insert(to_menu.end(), static_cast<std::size_t>(menu), "Right");
  to_menu.push_back("Down");
  desk.tap(to_menu);
  ASSERT_TRUE(wait_until([&] { return desk.popups_of(pid).size() == 1; }, 5s))
      << "the menu did not open";
  const XWindow popup = desk.popups_of(pid).front();
  const auto area = desk.geometry(popup);
  ASSERT_TRUE(area);
  // Each menu opens under its title: the first near the window's left edge, the next beyond the
  // first title ("Quorin", some 50 px wide).
  EXPECT_EQ(area->x - window->x < 40, menu == 0) << "menu " << menu << " opened at " << area->x;
  // Drawn whole before the first key moves in it.
  wait_for_change(*area, {}, 5s);
  if (!shot.empty()) screenshot(shot + "-menu");
  for (std::size_t i = 0; i + 1 < in_menu.size(); ++i) {
    const auto before = desk.grab(*area);
    desk.keys({in_menu[i]});
    ASSERT_TRUE(wait_for_change(*area, before, 5s)) << in_menu[i] << " did not move in the menu";
  }
  if (!shot.empty()) screenshot(shot + "-chosen");
  desk.keys({in_menu.back()});
  ASSERT_TRUE(wait_until([&] { return desk.popups_of(pid).empty(); }, 5s))
      << "the menu did not close";
}

void DesktopTest::click_element(const std::string& id) {
  ASSERT_TRUE(run.shell);
  click_in(*run.shell, "document.getElementById(" + nlohmann::json(id).dump() + ")", "#" + id);
}

void DesktopTest::click_website_element(const std::string& selector) {
  ASSERT_TRUE(run.website);
  click_in(*run.website, "document.querySelector(" + nlohmann::json(selector).dump() + ")",
           selector);
}

void DesktopTest::click_in(const DevToolsPage& view, const std::string& element,
                           const std::string& what) {
  // Where a person sees it: shown, enabled and not under anything else (a dialog).
  const std::string where = "(function () { var e = " + element +
                            "; if (!e || e.hidden || e.disabled) return null;"
                            " var r = e.getBoundingClientRect();"
                            " if (r.width === 0 || r.height === 0) return null;"
                            " var x = r.left + r.width / 2, y = r.top + r.height / 2;"
                            " var top = document.elementFromPoint(x, y);"
                            " if (!top || (top !== e && !e.contains(top))) return null;"
                            " return [x, y, devicePixelRatio, innerHeight]; })()";
  nlohmann::json point;
  ASSERT_TRUE(wait_until(
      [&] {
        point = evaluate(run.debug_port, view, where).value_or(nullptr);
        return point.is_array();
      },
      10s))
      << "the view does not show " << what << " to click";
  const auto area = content();
  ASSERT_TRUE(area);
  // A view reaches down to the content's bottom edge: the website's begins under the tab bar.
  const double scale = point[2].get<double>();
  const int top =
      area->y + area->height - static_cast<int>(std::lround(point[3].get<double>() * scale));
  desk.click(area->x + static_cast<int>(std::lround(point[0].get<double>() * scale)),
             top + static_cast<int>(std::lround(point[1].get<double>() * scale)));
}

bool DesktopTest::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

}  // namespace quorin::desktop_testing
