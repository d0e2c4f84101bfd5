// The framework's support for tests: an application handle over a core of the test's own, and
// what the framework keeps for an application, read back. Linked into test programs only.
#pragma once

#include <filesystem>
#include <optional>

#include "framework/app_handle.h"
#include "framework/context.h"
#include "framework/menu.h"

class QMenuBar;
class QWebEngineProfile;
class QWidget;

namespace quorin::framework::testing {

// A handle over a fresh core that no application was built for: managed state, services (none)
// and `context` answer as in a built one; there is no main thread to post to.
AppHandle test_app_handle(AppContext context = {});

// Whether a menu-event handler is registered. Main thread.
bool has_menu_handler(const AppHandle& app);
// The menu that set_menu set last, if any. Main thread.
std::optional<Menu> current_menu(const AppHandle& app);
// A menu bar for `menu` whose choices go to the application's menu-event handler. Main thread.
QMenuBar* build_menu_bar(const AppHandle& app, const Menu& menu, QWidget* parent);
// The web profile that the application's web views with this data folder use (none: the
// default one), made now if none uses it yet. Main thread.
QWebEngineProfile* web_profile(const AppHandle& app,
                               const std::optional<std::filesystem::path>& folder);

}  // namespace quorin::framework::testing
