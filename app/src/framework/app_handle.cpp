/*
 * Carries out the handle's operations on the Core that all its copies share. Managed state is
 * guarded by a mutex, while windows, web views and the menu are touched only on the main thread,
 * which those methods demand or post their work to. An event is serialised on the caller's thread,
 * passes through emit_text and is delivered on the main thread. What exit does depends on the
 * phase that Application::run sets.
 */
#include "framework/app_handle.h"

#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <cstdlib>
#include <utility>

#include "framework/bridge.h"
#include "framework/core.h"
#include "framework/services.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace quorin::framework {
namespace {

QIcon to_qicon(const Icon& icon) {
  // The image only borrows the icon's bytes, at four per pixel: a width of 32 gives rows of 128
  // bytes. The copy made below gives the pixmap's source its own storage.
  const QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                     static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

void append_engine_flags(const std::string& arguments) {
  // The engine reads its switches when its first profile is made.
  const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Switches already in the environment are kept and come first: "--a" followed by "--b" becomes
  // "--a --b".
  std::string flags = current != nullptr ? std::string(current) : std::string();
  if (!flags.empty()) flags += ' ';
  flags += arguments;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
}

}  // namespace

bool AppHandle::put_state(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  // emplace leaves an existing entry alone and reports false in second, so the first value of a
  // type stays.
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  const auto found = core_->states.find(type);
  // The shared pointer is copied under the lock, so the value stays alive for the caller after the
  // lock is released.
  return found == core_->states.end() ? nullptr : found->second;
}

std::shared_ptr<Service> AppHandle::find_service(std::type_index type) const {
  for (const auto& service : core_->services) {
    // typeid sees the object's dynamic type and the comparison is exact: asking for a base class
    // does not find a service derived from it. No lock is taken, because Builder::build fills the
    // list before it makes the first handle.
    const Service& object = *service;  // typeid of a plain reference: no side effect to warn of
    if (std::type_index(typeid(object)) == type) return service;
  }
  return nullptr;
}

const AppContext& AppHandle::context() const {
  return core_->context;
}

QObject* AppHandle::main_context(const char* what) const {
  core_->require_main_thread(what);
  return core_->main_context;
}

bool AppHandle::on_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread;
}

void AppHandle::run_on_main_thread(std::function<void()> work) const {
  // On the main thread the work has finished when this returns; from another thread it is only
  // queued, so a caller must not count on its effects yet.
  if (on_main_thread()) {
    run_main_thread_callback(work);
    return;
  }
  post_to_main_thread(std::move(work));
}

void AppHandle::post_to_main_thread(std::function<void()> work) const {
  if (core_->main_context == nullptr) panic("the application is not built");
  // Posting threads share this lock and hold it across invokeMethod. Application::run takes it
  // exclusively to set posts_closed, so once that is done no post is still under way when the
  // application object is deleted.
  std::shared_lock lock(core_->post_mutex);
  if (core_->posts_closed) return;  // the process is ending
  QMetaObject::invokeMethod(
      core_->main_context, [work = std::move(work)] { run_main_thread_callback(work); },
      Qt::QueuedConnection);
}

Result<void, std::string> AppHandle::emit_to(std::string_view webview_label, std::string_view event,
                                             const nlohmann::json& payload) const {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw from
  // dump. An indent of -1 gives compact text.
  return emit_text(webview_label, event,
                   payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void, std::string> AppHandle::emit_ordered_to(std::string_view webview_label,
                                                     std::string_view event,
                                                     const nlohmann::ordered_json& payload) const {
  return emit_text(webview_label, event,
                   payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<void, std::string> AppHandle::emit_text(std::string_view webview_label,
                                               std::string_view event, std::string json) const {
  // The name is checked before anything is posted, so that the caller gets the error. Past this
  // point the answer is success, even if the event is dropped later.
  if (!is_valid_event_name(event)) {
    return unexpected("invalid event name `" + std::string(event) +
                      "`: only letters, digits, '-', '/', ':' and '_' are permitted");
  }
  // The views may be gone by the time posted work runs, so the label and name are copied into the
  // closure, which also keeps the core alive.
  run_on_main_thread([core = core_, label = std::string(webview_label), name = std::string(event),
                      json = std::move(json)] {
    // The lookup happens at delivery, not at the call: a web view registered in between gets the
    // event, and one that has gone by then does not.
    const auto found = core->webviews.find(label);
    if (found != core->webviews.end() && !found->second.isNull()) {
      found->second->deliver_event(name, json);
    }
  });
  return {};
}

void AppHandle::exit(int code) const {
  switch (core_->phase.load()) {
    case Core::Phase::building:
      end_process(code);  // no event loop to end: clean up what there is and end at once
    case Core::Phase::running:
      // Called on the main thread, the request is handled before exit returns; from a worker it
      // waits its turn in the event queue.
      run_on_main_thread([core = core_, code] { core->request_exit(code); });
      return;
    case Core::Phase::ending:
      return;  // the loop has ended; the main thread is ending the process
  }
}

Result<void, std::string> AppHandle::set_engine_arguments(const std::string& arguments) const {
  core_->require_main_thread("set_engine_arguments");
  // The switches are read once, so a later change to the environment would have no effect; the
  // caller gets an error instead.
  if (core_->engine_started) {
    return unexpected(std::string("the web engine has already started; its arguments are fixed"));
  }
  if (!arguments.empty()) append_engine_flags(arguments);
  return {};
}

Result<Window*, std::string> AppHandle::create_window(const WindowOptions& options) const {
  core_->require_main_thread("create_window");
  if (core_->headless) return unexpected(std::string("a headless application has no windows"));
  // Labels are the keys of the window table, and a second window under the same one would replace
  // the first entry.
  if (core_->windows.contains(options.label)) {
    return unexpected("a window labelled " + options.label + " already exists");
  }
  auto* window = new Window(*core_, options);
  core_->windows[options.label] = window;
  if (core_->context.default_window_icon) {
    window->setWindowIcon(to_qicon(*core_->context.default_window_icon));
  }
  // The icon and menu are set before show, so the window first appears complete. A menu set
  // earlier through set_menu reaches new windows here.
  core_->show_menu(*window);
  if (options.visible) window->show();
  return window;
}

Window* AppHandle::window(std::string_view label) const {
  core_->require_main_thread("window");
  const auto found = core_->windows.find(label);
  return found == core_->windows.end() ? nullptr : found->second.data();
}

WebView* AppHandle::webview(std::string_view label) const {
  core_->require_main_thread("webview");
  const auto found = core_->webviews.find(label);
  return found == core_->webviews.end() ? nullptr : found->second.data();
}

Result<std::optional<Menu>, std::string> AppHandle::set_menu(Menu menu) const {
  core_->require_main_thread("set_menu");
  if (core_->headless) return unexpected(std::string("a headless application has no menu"));
  // The ids are checked before the exchange, so a refused menu leaves the current one in place and
  // the windows untouched.
  QUORIN_TRY_VOID(check_menu_ids(menu));
  std::optional<Menu> previous = std::exchange(core_->menu, std::move(menu));
  for (const auto& [label, window] : core_->windows) {
    if (!window.isNull()) core_->show_menu(*window);
  }
  return previous;
}

void AppHandle::on_menu_event(MenuEventHandler handler) const {
  core_->require_main_thread("on_menu_event");
  // There is one handler for the whole application; registering another replaces it.
  core_->menu_handler = std::move(handler);
}

}  // namespace quorin::framework
