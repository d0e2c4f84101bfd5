/*
 * Makes an application handle around a bare Core and reads that core's state back for tests. The
 * readers take the handle, fetch its core through TestCoreAccess and look at or call the core
 * directly.
 */
#include "framework/testing/test_app.h"

#include <memory>
#include <utility>

#include "framework/core.h"

namespace quorin::framework {

// AppHandle's friend: how the test support reaches a handle's core.
struct TestCoreAccess {
  // A reference, so callers see and can change the live core.
  static Core& core(const AppHandle& app) { return app.core(); }
};

namespace testing {

AppHandle test_app_handle(AppContext context) {
  auto core = std::make_shared<Core>();
  core->context = std::move(context);
  return AppHandle(std::move(core));
}

bool has_menu_handler(const AppHandle& app) {
  return static_cast<bool>(TestCoreAccess::core(app).menu_handler);
}

std::optional<Menu> current_menu(const AppHandle& app) {
  return TestCoreAccess::core(app).menu;
}

QMenuBar* build_menu_bar(const AppHandle& app, const Menu& menu, QWidget* parent) {
  // Qualified to name the framework's function, which takes a Core, and not this one.
  return framework::build_menu_bar(TestCoreAccess::core(app), menu, parent);
}

QWebEngineProfile* web_profile(const AppHandle& app,
                               const std::optional<std::filesystem::path>& folder) {
  return TestCoreAccess::core(app).profile_for(folder);
}

}  // namespace testing
}  // namespace quorin::framework
