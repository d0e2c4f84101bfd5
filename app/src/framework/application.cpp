/*
 * Assembles the application and runs it to the end of the process. Builder gathers the parts, and
 * build makes the Qt application, fills a Core and attaches the services. Application::run then
 * queues the start-up work, enters the event loop and afterwards takes everything down in a fixed
 * order. The phase stored around the loop tells AppHandle::exit how to treat a request.
 */
#include "framework/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "framework/asset_scheme.h"
#include "framework/core.h"
#include "framework/display_probe.h"
#include "framework/panic.h"

namespace quorin::framework {
namespace {

// Qt keeps references to argc and argv for the application's life.
int qt_argc = 1;
std::string qt_program;
// qt_argv[0] points into qt_program's buffer, so that string must not change once Qt has been
// built. The second entry is the null that ends an argument vector.
char* qt_argv[2] = {nullptr, nullptr};

}  // namespace

void Application::run(RunEventHandler handler) {
  core_->run_handler = std::move(handler);
  // The zero timer fires only once exec is running, so the windows and the setup hook already have
  // an event loop. The declared windows come first, which lets the hook look them up by label.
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
  // Stored before exec, so that an exit call from the setup hook becomes a request to the loop
  // instead of ending the process at once.
  core_->phase.store(Core::Phase::running);
  const int code = QCoreApplication::exec();
  // From here AppHandle::exit does nothing, so a call from the exit event's handler cannot change
  // the code taken from the loop.
  core_->phase.store(Core::Phase::ending);
  RunEvent exit_event(RunEvent::Kind::exit, code);
  core_->dispatch_run_event(exit_event);
  core_->tear_down();
  {
    // The exclusive lock waits for posts in progress; later ones see the flag and are dropped
    // before the application object goes.
    std::unique_lock lock(core_->post_mutex);
    core_->posts_closed = true;
  }
  // The application object's end shuts the web engine down, dropping whatever it has not
  // written by then: tear_down waited for the profiles' stores first.
  delete QCoreApplication::instance();
  end_process(code);
}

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
  // Installed before the Qt application is constructed, so that a fatal message during
  // construction reaches the start-failure hook.
  install_qt_message_handler(start_failure_);
  quiet_engine_start_up_report();
  if (!headless_) {
    prefer_x11_platform();
    // Qt ends the process itself when it cannot open a display, so the probe runs first and turns
    // that case into an error for the caller. The scheme and the shared OpenGL contexts must
    // likewise be set up before the application object exists.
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
  // Services are attached last, when the core they reach through the handle is filled in.
  for (const auto& service : core->services) service->attach(app);
  return Application(core, std::move(setup_));
}

}  // namespace quorin::framework
