// The page end to end: the real shell (setup_app, dispatch_app_command) in fixture mode with
// --games, on an X server of the test's own, against the fixture server, its website and the
// stand-in player, from an empty data folder and no shipped pack. A person signs in on the
// website, fetches two packs, plays, leaves, returns to the kept pack and signs out; the page
// says each step in its exact words, and the player's window lies exactly over the stage.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "desktop_session.h"
#include "framework/application.h"
#include "framework/services.h"
#include "main/app_config.h"
#include "main/app_state.h"
#include "main/command_line.h"
#include "main/page_assets.h"
#include "main/shell.h"
#include "quorin/platform/credential_store.h"
#include "testing/fixture_server.h"
#include "testing/page_driver.h"
#include "testing/stand_in_player.h"
#include "testing/temp_folder.h"
#include "x11_desk.h"

namespace quorin::testing {
namespace {

using namespace std::chrono_literals;
using desktop_testing::Desk;
using desktop_testing::PrivateDisplay;

constexpr char kAccount[] = "account-1";  // what the fixture website's sign-in form fills in
constexpr char kEmail[] = "player@example.test";
const std::array<double, 3> kStart = {12.25, 1, -3.75};  // where the stand-in's character starts

void clear_session_entry() {
  auto entry = platform::open_credential_entry("com.tessaly.quorin", "fixture-client-session");
  if (entry) entry->clear();
}

// The test's fixture server and display, named to the session's process, which runs the test
// anew and finds them here.
constexpr char kFixtureVariable[] = "QUORIN_TEST_E2E_FIXTURE";
constexpr char kDisplayVariable[] = "QUORIN_TEST_E2E_DISPLAY";

// A pack whose stand-in run starts its character at kStart.
void publish_pack(const std::filesystem::path& fixture, std::uint64_t version) {
  write_stand_in_pack(fixture / "content" / "room" / std::to_string(version), {{"start", kStart}},
                      version);
}

struct Shell {
  framework::AppHandle app;
  std::filesystem::path fixture;  // the fixture server's folder
  Desk& desk;
  PageDriver page;
  PageDriver website;  // the website tab, in the same window
};

using ShellBody = std::function<void(Shell& shell)>;

// The application as the program starts it, with the test's body once its window is up.
[[noreturn]] void run_shell(const ShellBody& body) {
  const std::filesystem::path fixture = std::getenv(kFixtureVariable);
  setenv("DISPLAY", std::getenv(kDisplayVariable), 1);
  static Desk desk(std::getenv(kDisplayVariable));
  if (!desk.connected()) framework::stop_process("no second connection to the display", 2);
  setenv("TZ", "UTC", 1);
  QLocale::setDefault(QLocale::c());
  app::CommandLine command_line;
  command_line.games = true;
  command_line.fixture = fixture;
  framework::Builder builder("app_page_e2e_tests");
  builder.service(std::make_shared<framework::UpdaterConfiguration>())
      .service(std::make_shared<framework::Opener>())
      .invoke_handler(app::dispatch_app_command)
      .setup(
          [&, fixture, command_line](const framework::AppHandle& app) -> Result<void, std::string> {
            QUORIN_TRY_VOID(app::setup_app(app, command_line));
            QTimer::singleShot(0, [&, fixture, app] {
              framework::Window* window = app.window("main");
              framework::WebView* shell = app.webview("shell");
              framework::WebView* website = app.webview("quorin");
              if (window == nullptr || shell == nullptr || website == nullptr) {
                ADD_FAILURE() << "the main window or one of its web views is missing";
              } else {
                Shell session{app, fixture, desk, PageDriver(*window, *shell),
                              PageDriver(*window, *website)};
                body(session);
              }
              finish_session(app);
            });
            stop_session_after(200s);
            return {};
          });
  auto context = app::build_generated_context(app::page_assets());
  if (!context) framework::stop_process(context.error(), 2);
  auto application = builder.build(std::move(*context));
  if (!application) framework::stop_process(application.error(), 2);
  application->run(app::on_run_event);
}

// The display and the fixture server belong to the test's process; the application runs in a
// session process that runs the test anew, finds them in its environment and ends with the
// test's verdict.
class PageEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kFixtureVariable) != nullptr) return;  // the session's process
    server.emplace();
    ASSERT_TRUE(server->running());
    display.emplace();
    ASSERT_TRUE(display->running()) << "Xvfb did not start";
    setenv(kFixtureVariable, server->folder().c_str(), 1);
    setenv(kDisplayVariable, display->name().c_str(), 1);
    clear_session_entry();
  }
  void TearDown() override {
    if (!server) return;
    clear_session_entry();
    unsetenv(kFixtureVariable);
    unsetenv(kDisplayVariable);
  }

  void run(const ShellBody& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_shell(body), ::testing::ExitedWithCode(0), "");
  }

  std::optional<FixtureServer> server;
  std::optional<PrivateDisplay> display;
};

// The website's path now, as a person reads the address bar.
std::string website_path(Shell& shell) {
  return shell.website.view.current_url().path().toStdString();
}

bool says(Shell& shell, const char* id, const std::string& text,
          std::chrono::milliseconds limit = 30s) {
  const bool said = shell.page.wait_until([&] { return shell.page.text(id) == text; }, limit);
  EXPECT_TRUE(said) << id << " says \"" << shell.page.text(id) << "\", not \"" << text << "\"";
  return said;
}

void sign_in_on_the_website(Shell& shell) {
  shell.page.click("tab-quorin");
  ASSERT_TRUE(shell.page.wait_until([&] { return website_path(shell) == "/cdn-cgi/access/login"; }))
      << "the website shows " << website_path(shell);
  // The person presses the sign-in form's button.
  ASSERT_TRUE(shell.website.wait_until(
      [&] { return shell.website.eval("!!document.querySelector('#sign-in button')") == true; }));
  shell.website.eval("document.querySelector('#sign-in button').click()");
  ASSERT_TRUE(shell.page.wait_until([&] { return website_path(shell) == "/quorin/"; }));
  shell.page.click("tab-games");  // opening Games checks who is signed in
  ASSERT_TRUE(says(shell, "identity", kEmail));
}

bool fetch(Shell& shell, std::uint64_t version, const std::string& message) {
  publish_pack(shell.fixture, version);
  shell.page.click("update");
  return says(shell, "update-message", message, 90s);
}

// The stand-in's window over the stage: the shell view's origin on the screen plus the stage's
// rectangle in device pixels.
void expect_player_over_the_stage(Shell& shell) {
  auto state = shell.app.state<app::App>();
  std::optional<std::uint32_t> pid;
  {
    const std::lock_guard lock(state->room->mutex);
    pid = state->room->state.pid;
  }
  ASSERT_TRUE(pid.has_value()) << "no player runs";
  std::optional<desktop_testing::XWindow> player;
  ASSERT_TRUE(shell.page.wait_until([&] {
    for (auto window : shell.desk.windows_of(*pid)) {
      if (shell.desk.mapped(window)) player = window;
    }
    return player.has_value();
  })) << "the player's window is not shown";
  const nlohmann::json stage = shell.page.eval(
      "(() => { const r = document.getElementById('stage').getBoundingClientRect(); "
      "const ratio = window.devicePixelRatio; "
      "return [r.x * ratio, r.y * ratio, r.width * ratio, r.height * ratio]; })()");
  ASSERT_TRUE(stage.is_array());
  // The shell view's top-left corner on the screen, in physical pixels.
  const QPoint view = shell.page.view.mapToGlobal(QPoint(0, 0));
  const double ratio = shell.page.view.devicePixelRatioF();
  const auto expected =
      std::array<long, 4>{std::lround(view.x() * ratio) + std::lround(stage[0].get<double>()),
                          std::lround(view.y() * ratio) + std::lround(stage[1].get<double>()),
                          std::lround(stage[2].get<double>()), std::lround(stage[3].get<double>())};
  std::array<long, 4> placed{};
  const bool over = shell.page.wait_until([&] {
    const auto geometry = shell.desk.geometry(*player);
    if (!geometry) return false;
    placed = {geometry->x, geometry->y, geometry->width, geometry->height};
    return placed == expected;
  });
  EXPECT_TRUE(over) << "the player's window is at " << placed[0] << "," << placed[1] << " "
                    << placed[2] << "x" << placed[3] << ", the stage at " << expected[0] << ","
                    << expected[1] << " " << expected[2] << "x" << expected[3];
}

nlohmann::json saved_position(Shell& shell) {
  const auto save = shell.fixture / "data" / "saves" / "accounts" / kAccount / "room" / "save.json";
  const nlohmann::json parsed = nlohmann::json::parse(read_file(save), nullptr, false);
  return parsed.is_object() ? parsed.value("position", nlohmann::json()) : nlohmann::json();
}

void a_person_plays(Shell& shell) {
  PageDriver& page = shell.page;
  ASSERT_TRUE(says(shell, "stage-status", "No room pack is installed yet."));
  page.screen_shot("e2e-no-pack");

  sign_in_on_the_website(shell);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(says(shell, "downloads", "Only signed, compatible packs that start are installed."));
  ASSERT_TRUE(fetch(shell, 1, "Installed Room (pack 1). Pack – is kept."));
  ASSERT_TRUE(fetch(shell, 2, "Installed Room (pack 2). Pack 1 is kept."));
  says(shell, "current", "Room · pack 2");
  says(shell, "kept", "Kept: Room · pack 1");
  const nlohmann::json history = page.eval(
      "Array.from(document.getElementById('history').children, (item) => "
      "item.textContent.replace(/ · [^·]* · /, ' · (date) · '))");
  EXPECT_EQ(history, nlohmann::json::array({"Pack 2 installed · (date) · Room (downloaded)",
                                            "Pack 1 installed · (date) · Room (downloaded)"}));
  page.screen_shot("e2e-packs");

  page.click("play");
  ASSERT_TRUE(says(shell, "stage-status", "The room is open."));
  expect_player_over_the_stage(shell);
  page.screen_shot("e2e-playing");

  page.click("leave");
  ASSERT_TRUE(
      says(shell, "stage-status", "Saved. The character stays where you left it (12.3, -3.8)."));
  EXPECT_EQ(saved_position(shell), nlohmann::json(kStart)) << "the stand-in's own save";
  page.screen_shot("e2e-saved");

  page.click("previous");
  says(shell, "update-message", "Switched versions. The other one is kept.");
  says(shell, "current", "Room · pack 1");
  says(shell, "kept", "Kept: Room · pack 2");
  page.screen_shot("e2e-returned");

  page.click("sign-out");  // the website tab shows its sign-in page again
  ASSERT_TRUE(page.wait_until([&] { return website_path(shell) == "/cdn-cgi/access/login"; }));
  page.click("tab-games");
  says(shell, "identity", "Not signed in");
  page.screen_shot("e2e-signed-out");
}

TEST_F(PageEndToEnd, APersonSignsInFetchesPlaysLeavesReturnsAndSignsOut) {
  run(a_person_plays);
}

// At a scale factor of 1.5 the player's window still covers the stage to the pixel.
void plays_at_one_and_a_half(Shell& shell) {
  // The person waits for the page to show itself before using it.
  ASSERT_TRUE(says(shell, "stage-status", "No room pack is installed yet."));
  ASSERT_EQ(shell.page.eval("window.devicePixelRatio"), 1.5);
  // The window's first size is larger than this screen at 1.5: a person makes it fit.
  shell.page.window.resize(1000, 640);
  sign_in_on_the_website(shell);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(says(shell, "downloads", "Only signed, compatible packs that start are installed."));
  ASSERT_TRUE(fetch(shell, 1, "Installed Room (pack 1). Pack – is kept."));
  shell.page.click("play");
  ASSERT_TRUE(says(shell, "stage-status", "The room is open."));
  expect_player_over_the_stage(shell);
  shell.page.screen_shot("e2e-playing-at-1.5");
  shell.page.click("leave");
  says(shell, "stage-status", "Saved. The character stays where you left it (12.3, -3.8).");
}

TEST_F(PageEndToEnd, ThePlayersWindowCoversTheStageAtAScaleOfOneAndAHalf) {
  setenv("QT_SCALE_FACTOR", "1.5", 1);
  run(plays_at_one_and_a_half);
  unsetenv("QT_SCALE_FACTOR");
}

}  // namespace
}  // namespace quorin::testing
