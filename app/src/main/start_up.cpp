/*
 * Takes the process from its arguments to the running event loop. run_app parses the command line,
 * registers the services and callbacks, has build_configuration make the context, then builds and
 * runs the application. Failures found on the way are not returned to a caller: they end the
 * process with a text that names the cause.
 */
#include "main/start_up.h"

#include <exception>
#include <memory>
#include <optional>

#include "framework/application.h"
#include "framework/panic.h"
#include "framework/threads.h"
#include "main/app_config.h"
#include "main/command_line.h"
#include "main/page_assets.h"
#include "main/shell.h"

namespace quorin::app {

void stop_start_up(const std::string& description) {
  framework::stop_process("Quorin could not start: " + description, framework::kFatalExitCode);
}

// start_thread must not return success before the body has ended: `built` lives in this frame, is
// written by the other thread and is read here without a lock.
framework::AppContext build_configuration(const framework::AssetTable& assets,
                                          const ThreadStarter& start_thread,
                                          const ContextBuilder& build_context) {
  std::optional<Result<framework::AppContext, std::string>> built;
  auto started = start_thread(kConfigurationStackBytes, [&] {
    try {
      built.emplace(build_context(assets));
    } catch (...) {
      // An exception does not cross to the waiting thread by itself, so it is turned into an error
      // and reported below like a failed construction.
      built.emplace(unexpected(framework::failure_message(std::current_exception())));
    }
  });
  if (!started) {
    framework::stop_process(
        "unable to create thread with 8MiB stack: " + platform::os_error_text(started.error()),
        framework::kFatalExitCode);
  }
  // An empty optional means the body never ran, an error inside it that the construction failed;
  // both are ruled out before the double dereference.
  if (!built || !*built) {
    const std::string cause = built ? built->error() : std::string("it did not run");
    framework::stop_process(
        "creating the generated configuration failed during its creation: " + cause,
        framework::kFatalExitCode);
  }
  return std::move(**built);
}

void run_app(int argc, char** argv) {
  CommandLine command_line = parse_command_line(process_arguments(argc, argv));
  // Read before command_line is moved into the setup callback.
  const bool automation = command_line.automation.has_value();

  framework::Builder builder(argc > 0 ? argv[0] : "quorin");
  builder.service(std::make_shared<framework::UpdaterConfiguration>())
      .service(std::make_shared<framework::Opener>())
      .invoke_handler(dispatch_app_command)
      .setup([command_line = std::move(command_line)](const framework::AppHandle& app) {
        return setup_app(app, command_line);
      })
      .headless(automation)  // automation runs without a window and needs no display
      .on_start_failure([](const std::string& description) { stop_start_up(description); });

  framework::AppContext context = build_configuration(
      page_assets(), framework::run_on_thread_with_stack, build_generated_context);
  auto application = builder.build(std::move(context));
  // stop_start_up does not return, so the line below has an application to run.
  if (!application) stop_start_up(application.error());
  application->run(on_run_event);
}

}  // namespace quorin::app
