/*
 * Holds the main-thread work shared by the whole application: web engine profiles, run events, the
 * exit and the final clean-up. Closing the last window leads through window_destroyed to
 * request_exit, which lets the run handler object before the event loop is told to stop. tear_down
 * then deletes windows, profiles and storage in that order.
 */
#include "framework/core.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTimer>
#include <QWebEngineProfile>
#include <iostream>
#include <vector>

#include "framework/asset_scheme.h"
#include "framework/panic.h"
#include "framework/storage_release.h"
#include "framework/window.h"

namespace quorin::framework {

void Core::require_main_thread(const char* what) const {
  if (std::this_thread::get_id() != main_thread) {
    panic(std::string(what) + " must be called on the main thread");
  }
}

// Returns one profile per data folder, so windows naming the same folder share it. The profile
// stays owned by the core until tear_down.
QWebEngineProfile* Core::profile_for(const std::optional<std::filesystem::path>& folder) {
  const std::string key = folder ? folder->string() : std::string();
  if (auto found = profiles.find(key); found != profiles.end()) return found->second;
  engine_started = true;
  // Entries are not removed before tear_down, so the map's size gives an unused number: quorin-0
  // when the map is empty, quorin-1 after one entry.
  const QString name = QStringLiteral("quorin-%1").arg(profiles.size());
  QWebEngineProfile* profile = nullptr;
  if (folder) {
    profile = new QWebEngineProfile(name);
    const QString path = QString::fromStdU16String(folder->u16string());
    profile->setPersistentStoragePath(path);
    profile->setCachePath(path + QStringLiteral("/cache"));
  } else {
    // Qt's own place for a named profile, under the application's data folder.
    profile = new QWebEngineProfile(QStringLiteral("default"));
  }
  if (scheme_handler != nullptr) {
    profile->installUrlSchemeHandler(QByteArray(kAssetScheme), scheme_handler);
  }
  profiles.emplace(key, profile);
  return profile;
}

void Core::dispatch_run_event(RunEvent& event) {
  if (!run_handler) return;
  AppHandle app = handle();
  run_main_thread_callback([&] { run_handler(app, event); });
}

void Core::request_exit(std::optional<int> code) {
  if (phase.load() != Phase::running || exit_under_way) return;
  RunEvent event(RunEvent::Kind::exit_requested, code);
  dispatch_run_event(event);
  // A handler can prevent an ordinary exit but not a restart. A prevented request leaves
  // exit_under_way false, so a later one asks again.
  if (event.exit_prevented() && code != kRestartExitCode) return;
  exit_under_way = true;
  QCoreApplication::exit(code.value_or(0));
}

void Core::window_destroyed(const std::string& label) {
  windows.erase(label);
  if (windows.empty() && phase.load() == Phase::running && !exit_under_way) {
    // The last window closed: like an exit request without a code.
    QTimer::singleShot(0, main_context, [self = shared_from_this()] {
      // Looked at again once the event loop runs, so a window opened in the meantime keeps the
      // application going. The captured pointer keeps the core alive until then.
      if (self->windows.empty()) self->request_exit(std::nullopt);
    });
  }
}

void Core::tear_down() {
  // Pages first, then the profiles they use, so the engine writes out their storage; then a
  // bounded wait until it has.
  const auto open_windows = windows;
  // Walks a copy, because window_destroyed erases from windows and would upset a loop over the map
  // itself. A null pointer marks a window already deleted.
  for (const auto& [label, window] : open_windows) {
    if (!window.isNull()) delete window.data();
  }
  windows.clear();
  webviews.clear();
  std::vector<ProfileStorage> stores;
  for (auto& [key, profile] : profiles) {
    // The paths must be noted before the profile is deleted. An off-the-record profile keeps
    // nothing on disk to wait for.
    if (!profile->isOffTheRecord()) {
      stores.push_back(profile_storage(profile->persistentStoragePath().toStdU16String(),
                                       profile->cachePath().toStdU16String()));
    }
    delete profile;
  }
  profiles.clear();
  if (!wait_for_storage_release(std::move(stores), kStorageReleaseLimit)) {
    std::cerr << "the web engine did not close its storage in time; the latest cookies may be "
                 "lost\n";
  }
}

void Core::show_menu(Window& window) {
  if (!menu) return;
  auto* column = qobject_cast<QBoxLayout*>(window.layout());
  if (column == nullptr) return;
  // Applies any pending layout first, so that the content size read next is current. With content
  // of 800 by 600 and a bar 22 high, the window becomes 800 by 622.
  column->activate();
  const QSize content = window.content().size();
  QWidget* previous = column->menuBar();
  QMenuBar* bar = build_menu_bar(*this, *menu, &window);
  column->setMenuBar(bar);
  delete previous;
  // The content keeps its size: the window grows by the bar, as the Windows client area
  // leaves the menu out.
  window.resize(content.width(), content.height() + bar->sizeHint().height());
}

}  // namespace quorin::framework
