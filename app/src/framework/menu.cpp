/*
 * Turns the menu model into Qt widgets and routes each choice back to the application. Every item
 * becomes an action whose signal looks up the core's handler at the moment of the choice, so a
 * handler set after the bar was built is still used. Building a bar does not check the ids;
 * check_menu_ids does that separately.
 */
#include "framework/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <set>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/core.h"
#include "framework/panic.h"

namespace quorin::framework {
namespace {

void add_item(const std::weak_ptr<Core>& owner, QMenu& submenu, const MenuItem& item) {
  QAction* action = submenu.addAction(literal_menu_text(item.label));
  action->setObjectName(QString::fromUtf8(item.id.data(), static_cast<qsizetype>(item.id.size())));
  action->setMenuRole(QAction::NoRole);
  QObject::connect(action, &QAction::triggered, action, [owner, id = item.id] {
    // A failing handler stops the program here, so no exception travels back through Qt's signal
    // dispatch.
    run_main_thread_callback([&] {
      const std::shared_ptr<Core> core = owner.lock();
      if (!core) return;
      // A copy: the handler may register another one while it runs.
      const MenuEventHandler handler = core->menu_handler;
      if (handler) handler(core->handle(), id);
    });
  });
}

}  // namespace

Result<void, std::string> check_menu_ids(const Menu& menu) {
  // The views point into the strings of `menu`, which outlives this set.
  std::set<std::string_view> seen;
  for (const Submenu& submenu : menu.submenus) {
    for (const MenuEntry& entry : submenu.entries) {
      const auto* item = std::get_if<MenuItem>(&entry);
      if (item == nullptr) continue;
      if (item->id.empty()) return unexpected(std::string("a menu item needs an id"));
      if (!seen.insert(item->id).second) {
        return unexpected("menu item id `" + item->id + "` is used twice");
      }
    }
  }
  return {};
}

QString literal_menu_text(const std::string& text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // "Save & exit" becomes "Save && exit"; a single "&" would vanish and underline the next
  // character.
  shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return shown;
}

QMenuBar* build_menu_bar(Core& core, const Menu& menu, QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  bar->setNativeMenuBar(false);
  // The core must already be held by a shared_ptr, or this stays empty and choices do nothing.
  const std::weak_ptr<Core> owner = core.weak_from_this();
  for (const Submenu& submenu : menu.submenus) {
    QMenu* shown = bar->addMenu(literal_menu_text(submenu.title));
    for (const MenuEntry& entry : submenu.entries) {
      if (const auto* item = std::get_if<MenuItem>(&entry)) {
        add_item(owner, *shown, *item);
      } else {
        shown->addSeparator();
      }
    }
  }
  return bar;
}

}  // namespace quorin::framework
