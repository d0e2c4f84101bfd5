// The framework's shared core behind every AppHandle. Internal to the framework.
#pragma once

#include <QPointer>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/command.h"
#include "framework/context.h"
#include "framework/menu.h"
#include "framework/run_event.h"

class QObject;
class QWebEngineProfile;

namespace quorin::framework {

class AssetSchemeHandler;
class Service;
class WebView;
class Window;

struct Core : std::enable_shared_from_this<Core> {
  enum class Phase { building, running, ending };

  AppContext context;
  InvokeHandler invoke_handler;
  std::vector<std::shared_ptr<Service>> services;
  bool headless = false;
  std::thread::id main_thread;
  QObject* main_context = nullptr;  // lives on the main thread; posted work runs through it
  RunEventHandler run_handler;
  std::atomic<Phase> phase{Phase::building};

  // Posting to the main thread ends for good when the application object goes; later posts
  // are dropped, so no worker touches Qt while it shuts down.
  std::shared_mutex post_mutex;
  bool posts_closed = false;  // guarded by post_mutex

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;  // guarded by state_mutex

  // Main thread only.
  std::map<std::string, QPointer<Window>, std::less<>> windows;
  std::map<std::string, QPointer<WebView>, std::less<>> webviews;
  std::map<std::string, QWebEngineProfile*> profiles;  // by data folder; "" the default one
  AssetSchemeHandler* scheme_handler = nullptr;
  std::optional<Menu> menu;       // the application's menu, in every window
  MenuEventHandler menu_handler;  // gets each chosen item's id
  bool engine_started = false;
  bool exit_under_way = false;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void require_main_thread(const char* what) const;

  QWebEngineProfile* profile_for(const std::optional<std::filesystem::path>& folder);
  void dispatch_run_event(RunEvent& event);
  void request_exit(std::optional<int> code);
  void window_destroyed(const std::string& label);
  // Puts the application's menu, if any, into the window's menu bar.
  void show_menu(Window& window);
  void tear_down();
};

}  // namespace quorin::framework
