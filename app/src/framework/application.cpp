#include "framework/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <QWebEngineProfile>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "framework/asset_scheme.h"
#include "framework/bridge.h"
#include "framework/core.h"
#include "framework/display_probe.h"
#include "framework/panic.h"
#include "framework/storage_release.h"

namespace quorin::framework {
namespace {

// Qt keeps references to argc and argv for the application's life.
int qt_argc = 1;
std::string qt_program;
char* qt_argv[2] = {nullptr, nullptr};

QIcon to_qicon(const Icon& icon) {
  const QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                     static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

void append_engine_flags(const std::string& arguments) {
  // The engine reads its switches when its first profile is made.
  const char* current = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = current != nullptr ? std::string(current) : std::string();
  if (!flags.empty()) flags += ' ';
  flags += arguments;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
}

}  // namespace

// ---- Core ----

void Core::require_main_thread(const char* what) const {
  if (std::this_thread::get_id() != main_thread) {
    panic(std::string(what) + " must be called on the main thread");
  }
}

QWebEngineProfile* Core::profile_for(const std::optional<std::filesystem::path>& folder) {
  const std::string key = folder ? folder->string() : std::string();
  if (auto found = profiles.find(key); found != profiles.end()) return found->second;
  engine_started = true;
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
  if (event.exit_prevented() && code != kRestartExitCode) return;
  exit_under_way = true;
  QCoreApplication::exit(code.value_or(0));
}

void Core::window_destroyed(const std::string& label) {
  windows.erase(label);
  if (windows.empty() && phase.load() == Phase::running && !exit_under_way) {
    // The last window closed: like an exit request without a code.
    QTimer::singleShot(0, main_context, [self = shared_from_this()] {
      if (self->windows.empty()) self->request_exit(std::nullopt);
    });
  }
}

void Core::tear_down() {
  // Pages first, then the profiles they use, so the engine writes out their storage; then a
  // bounded wait until it has.
  const auto open_windows = windows;
  for (const auto& [label, window] : open_windows) {
    if (!window.isNull()) delete window.data();
  }
  windows.clear();
  webviews.clear();
  std::vector<ProfileStorage> stores;
  for (auto& [key, profile] : profiles) {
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

// ---- AppHandle ----

bool AppHandle::put_state(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  const auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second;
}

std::shared_ptr<Service> AppHandle::find_service(std::type_index type) const {
  for (const auto& service : core_->services) {
    const Service& object = *service;  // typeid of a plain reference: no side effect to warn of
    if (std::type_index(typeid(object)) == type) return service;
  }
  return nullptr;
}

const AppContext& AppHandle::context() const {
  return core_->context;
}

bool AppHandle::on_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread;
}

void AppHandle::run_on_main_thread(std::function<void()> work) const {
  if (on_main_thread()) {
    run_main_thread_callback(work);
    return;
  }
  post_to_main_thread(std::move(work));
}

void AppHandle::post_to_main_thread(std::function<void()> work) const {
  if (core_->main_context == nullptr) panic("the application is not built");
  std::shared_lock lock(core_->post_mutex);
  if (core_->posts_closed) return;  // the process is ending
  QMetaObject::invokeMethod(
      core_->main_context, [work = std::move(work)] { run_main_thread_callback(work); },
      Qt::QueuedConnection);
}

Result<void, std::string> AppHandle::emit_to(std::string_view webview_label, std::string_view event,
                                             const nlohmann::json& payload) const {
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
  if (!is_valid_event_name(event)) {
    return unexpected("invalid event name `" + std::string(event) +
                      "`: only letters, digits, '-', '/', ':' and '_' are permitted");
  }
  run_on_main_thread([core = core_, label = std::string(webview_label), name = std::string(event),
                      json = std::move(json)] {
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
      run_on_main_thread([core = core_, code] { core->request_exit(code); });
      return;
    case Core::Phase::ending:
      return;  // the loop has ended; the main thread is ending the process
  }
}

Result<void, std::string> AppHandle::set_engine_arguments(const std::string& arguments) const {
  core_->require_main_thread("set_engine_arguments");
  if (core_->engine_started) {
    return unexpected(std::string("the web engine has already started; its arguments are fixed"));
  }
  if (!arguments.empty()) append_engine_flags(arguments);
  return {};
}

Result<Window*, std::string> AppHandle::create_window(const WindowOptions& options) const {
  core_->require_main_thread("create_window");
  if (core_->headless) return unexpected(std::string("a headless application has no windows"));
  if (core_->windows.contains(options.label)) {
    return unexpected("a window labelled " + options.label + " already exists");
  }
  auto* window = new Window(*core_, options);
  core_->windows[options.label] = window;
  if (core_->context.default_window_icon) {
    window->setWindowIcon(to_qicon(*core_->context.default_window_icon));
  }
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

// ---- Application ----

void Application::run(RunEventHandler handler) {
  core_->run_handler = std::move(handler);
  QTimer::singleShot(0, core_->main_context, [core = core_, setup = setup_] {
    run_main_thread_callback([&] {
      AppHandle app = core->handle();
      for (const DeclaredWindow& declared : core->context.config.windows) {
        WindowOptions options;
        options.label = declared.label;
        options.title = declared.title;
        if (auto made = app.create_window(options); !made) panic(made.error());
      }
      if (setup) {
        if (auto done = setup(app); !done) {
          stop_process("Failed to setup app: error encountered during setup hook: " + done.error(),
                       kFatalExitCode);
        }
      }
      RunEvent ready(RunEvent::Kind::ready);
      core->dispatch_run_event(ready);
    });
  });
  core_->phase.store(Core::Phase::running);
  const int code = QCoreApplication::exec();
  core_->phase.store(Core::Phase::ending);
  RunEvent exit_event(RunEvent::Kind::exit, code);
  core_->dispatch_run_event(exit_event);
  core_->tear_down();
  {
    std::unique_lock lock(core_->post_mutex);
    core_->posts_closed = true;
  }
  // The application object's end shuts the web engine down, dropping whatever it has not
  // written by then: tear_down waited for the profiles' stores first.
  delete QCoreApplication::instance();
  end_process(code);
}

// ---- Builder ----

Builder::Builder(std::string program_path) : program_path_(std::move(program_path)) {}

Builder& Builder::service(std::shared_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::headless(bool headless) {
  headless_ = headless;
  return *this;
}

Builder& Builder::on_start_failure(StartFailure stop) {
  start_failure_ = std::move(stop);
  return *this;
}

Result<Application, std::string> Builder::build(AppContext context) {
  if (QCoreApplication::instance() != nullptr) {
    return unexpected(std::string("the application is already built"));
  }
  install_qt_message_handler(start_failure_);
  quiet_engine_start_up_report();
  if (!headless_) {
    prefer_x11_platform();
    QUORIN_TRY_VOID(probe_display());
    register_asset_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  QCoreApplication::setApplicationName(QString::fromStdString(context.config.identifier));

  qt_program = program_path_;
  qt_argv[0] = qt_program.data();
  if (headless_) {
    new QCoreApplication(qt_argc, qt_argv);
  } else {
    new QApplication(qt_argc, qt_argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the last window's close is an exit request
  }
  mark_application_built();

  auto core = std::make_shared<Core>();
  core->context = std::move(context);
  core->invoke_handler = std::move(invoke_handler_);
  core->services = std::move(services_);
  core->headless = headless_;
  core->main_thread = std::this_thread::get_id();
  core->main_context = new QObject();
  if (!headless_ && core->context.assets != nullptr) {
    core->scheme_handler =
        new AssetSchemeHandler(*core->context.assets, core->context.config.csp, core->main_context);
  }
  AppHandle app(core);
  for (const auto& service : core->services) service->attach(app);
  return Application(core, std::move(setup_));
}

}  // namespace quorin::framework
