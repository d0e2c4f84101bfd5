// Building and running the application: the builder takes the services, the command handler
// and the setup hook, builds the Qt application from the context, and run() hands the main
// thread to the event loop until the process ends with the requested exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/qt_messages.h"
#include "framework/run_event.h"
#include "framework/services.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

// Runs once on the main thread inside the event loop, before the loop's ready event. An error
// stops the program ("Failed to setup app: error encountered during setup hook: {}", 101).
using SetupHook = std::function<Result<void, std::string>(const AppHandle& app)>;

class Application {
 public:
  AppHandle handle() const { return AppHandle(core_); }

  // Runs the event loop on the main thread. After it ends (exit request): the exit event, then
  // the windows, web views and pages are deleted before the web profiles, and the application
  // object last, whose end shuts the engine down so that it writes its cookies and storage;
  // stdio is flushed and the process ends with the exit code.
  [[noreturn]] void run(RunEventHandler handler);

 private:
  friend class Builder;
  Application(std::shared_ptr<Core> core, SetupHook setup)
      : core_(std::move(core)), setup_(std::move(setup)) {}

  std::shared_ptr<Core> core_;
  SetupHook setup_;
};

class Builder {
 public:
  // Qt is given only `program_path` as its command line.
  explicit Builder(std::string program_path);

  Builder& service(std::shared_ptr<Service> service);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Without windows or web views: a core application that needs no display.
  Builder& headless(bool headless);
  // How a start-up failure inside Qt itself ends the process (Qt's own fatal message while the
  // application is being built); must not return.
  Builder& on_start_failure(StartFailure stop);

  // Probes the display (unless headless), registers the asset scheme and builds the Qt
  // application. Once per process, on the main thread.
  Result<Application, std::string> build(AppContext context);

 private:
  std::string program_path_;
  std::vector<std::shared_ptr<Service>> services_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  bool headless_ = false;
  StartFailure start_failure_;
};

}  // namespace quorin::framework
