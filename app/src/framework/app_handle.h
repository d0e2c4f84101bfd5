// The application handle: copyable, held by every worker thread and task, through which the
// managed state, the web views, events, the main thread and the exit request are reached.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "framework/menu.h"
#include "framework/panic.h"
#include "quorin/platform/result.h"

class QObject;

namespace quorin::framework {

struct AppContext;
struct Core;
class Service;
class WebView;
class Window;
struct WindowOptions;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Managed state, one value per type, kept for the life of the process. Any thread.
  // `manage` answers false (and keeps the first) when the type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return put_state(typeid(T), std::move(value));
  }
  // The managed value; missing state is a broken invariant.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) panic(std::string("state not managed for ") + typeid(T).name());
    return found;
  }
  // The managed value, or null where a missing one means that there is nothing to do.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }

  // A service registered with the builder, or null. Any thread.
  template <class S>
  std::shared_ptr<S> service() const {
    return std::dynamic_pointer_cast<S>(find_service(typeid(S)));
  }

  const AppContext& context() const;

  // Runs `work` on the main thread: at once when called there, else posted. Any thread.
  void run_on_main_thread(std::function<void()> work) const;
  // Posts `work` to the main thread even when called there; dropped once the event loop has
  // ended and the process is going. Any thread.
  void post_to_main_thread(std::function<void()> work) const;

  // Sends an event to the one web view `webview_label`, to the listeners its page registered.
  // Fails only for an invalid event name; a missing web view or listener drops the event.
  // Any thread.
  Result<void, std::string> emit_to(std::string_view webview_label, std::string_view event,
                                    const nlohmann::json& payload) const;
  // The same for a payload whose members keep the order they were added in.
  Result<void, std::string> emit_ordered_to(std::string_view webview_label, std::string_view event,
                                            const nlohmann::ordered_json& payload) const;

  // Asks the framework to end the event loop and the process with exactly `code`. The
  // run-event handler sees the request first and may hold it back. Any thread.
  void exit(int code) const;

  // Extra browser arguments for the web engine; only before the first web view exists.
  // Main thread.
  Result<void, std::string> set_engine_arguments(const std::string& arguments) const;

  // Windows and web views by label; null when missing. Main thread.
  Result<Window*, std::string> create_window(const WindowOptions& options) const;
  Window* window(std::string_view label) const;
  WebView* webview(std::string_view label) const;

  // Sets the application's menu, shown in every window, made before or after; answers the
  // menu it had before, if any. Main thread.
  Result<std::optional<Menu>, std::string> set_menu(Menu menu) const;
  // Registers the handler that gets the id of each chosen menu item. Main thread.
  void on_menu_event(MenuEventHandler handler) const;

  bool on_main_thread() const;

 private:
  // The core stays inside the framework. The end signals' watcher takes only the object on the
  // main thread that its notifier hangs from; the framework's test support reads the core back.
  friend void watch_end_signals(const AppHandle& app,
                                std::function<void(const AppHandle& app, int signal)> handler);
  friend struct TestCoreAccess;
  // Main thread: `what` names the caller in the panic when it is not.
  QObject* main_context(const char* what) const;
  Core& core() const { return *core_; }

  bool put_state(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_state(std::type_index type) const;
  std::shared_ptr<Service> find_service(std::type_index type) const;
  Result<void, std::string> emit_text(std::string_view webview_label, std::string_view event,
                                      std::string json) const;

  std::shared_ptr<Core> core_;
};

}  // namespace quorin::framework
