// The application's menu as a window shows it: the live menu bar of a window made after the
// menu was set, item by item (titles, ids, exact label bytes, separators, plain items without
// shortcuts), and the one handler registered only once the menu is set. Each case runs an
// application in a child process.
#include "main/app_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/testing/test_app.h"
#include "framework/window.h"

namespace quorin::app {
namespace {

[[noreturn]] void run_windowed(framework::SetupHook setup) {
  if (std::getenv("DISPLAY") == nullptr) framework::stop_process("needs $DISPLAY", 90);
  framework::Builder builder("app_tests");
  builder.setup(std::move(setup));
  auto application = builder.build(framework::AppContext{});
  if (!application) framework::stop_process("build failed: " + application.error(), 90);
  application->run({});
}

// One line per entry: "title|id|label bytes" or "title|-" for a separator.
std::vector<std::string> describe(const QMenuBar& bar, std::vector<std::string>& faults) {
  std::vector<std::string> lines;
  for (QAction* title : bar.actions()) {
    const std::string name = title->text().toStdString();
    for (QAction* action : title->menu()->actions()) {
      if (action->isSeparator()) {
        lines.push_back(name + "|-");
        continue;
      }
      const std::string id = action->objectName().toStdString();
      lines.push_back(name + "|" + id + "|" + action->text().toUtf8().toStdString());
      if (!action->isEnabled()) faults.push_back(id + " disabled");
      if (action->isCheckable()) faults.push_back(id + " checkable");
      if (!action->shortcut().isEmpty()) faults.push_back(id + " has a shortcut");
      if (action->menuRole() != QAction::NoRole) faults.push_back(id + " has a role");
    }
  }
  return lines;
}

TEST(AppMenu, LiveBarOfTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [](const framework::AppHandle& app) -> Result<void, std::string> {
    std::vector<std::string> faults;
    if (framework::testing::has_menu_handler(app)) faults.push_back("a handler before the menu");
    QUORIN_TRY_VOID(build_app_menu(app));
    if (!framework::testing::has_menu_handler(app)) faults.push_back("no handler");
    framework::WindowOptions options;
    options.label = "main";
    framework::Window* window = QUORIN_TRY(app.create_window(options));
    const QList<QMenuBar*> bars = window->findChildren<QMenuBar*>();
    if (bars.size() != 1) {
      faults.push_back("bars: " + std::to_string(bars.size()));
    } else {
      if (bars[0]->isNativeMenuBar()) faults.push_back("native bar");
      const std::vector<std::string> expected = {
          "Quorin|home|Home",
          "Quorin|reload|Reload",
          "Quorin|-",
          "Quorin|updates|Check for updates\xE2\x80\xA6",
          "Quorin|-",
          "Quorin|quit|Quit",
          "Games|games|Games",
          "Games|play|Play Room",
          "Games|leave|Leave the room",
      };
      const std::vector<std::string> lines = describe(*bars[0], faults);
      if (lines != expected) {
        for (const std::string& line : lines) faults.push_back("shown: " + line);
      }
    }
    // Unknown and near-miss ids do nothing (no App is needed for them).
    for (const char* id : {"", "Quit", "quit ", "home\n", "unknown"}) on_menu_event(app, id);
    for (const std::string& fault : faults) std::cerr << "fault: " << fault << std::endl;
    app.exit(faults.empty() ? 0 : 1);
    return {};
  };
  EXPECT_EXIT(run_windowed(check), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorin::app
