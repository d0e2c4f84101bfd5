#include "main/app_menu.h"

namespace quorin::app {

// The window's menu-bar slot stays empty until the menu is built here.
Result<void, std::string> build_app_menu(const framework::AppHandle& app) {
  (void)app;
  return {};
}

}  // namespace quorin::app
