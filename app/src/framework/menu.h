// The application's menu: a model of submenus, items and separators that the framework turns
// into a menu bar in every window, made before or after the menu was set. Items carry an id;
// choosing one hands that id to the menu-event handler on the main thread.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "quorin/platform/result.h"

class QMenuBar;
class QWidget;

namespace quorin::framework {

class AppHandle;
struct Core;

// A plain text item: enabled, not checkable, without a keyboard shortcut. The label is shown
// literally ("&" is no mnemonic).
struct MenuItem {
  std::string id;
  std::string label;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
  friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct Menu {
  std::vector<Submenu> submenus;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// Gets the chosen item's id; main thread.
using MenuEventHandler = std::function<void(const AppHandle& app, const std::string& id)>;

// A menu bar for `menu` inside `parent` (drawn by the window, never the desktop's own bar):
// each choice goes to `core`'s menu-event handler. Main thread.
QMenuBar* build_menu_bar(Core& core, const Menu& menu, QWidget* parent);

// The first fault of the menu's items, in their order: an empty id, or one used twice.
Result<void, std::string> check_menu_ids(const Menu& menu);

// The text Qt shows for `text` exactly as written: UTF-8 with every "&" doubled.
QString literal_menu_text(const std::string& text);

}  // namespace quorin::framework
