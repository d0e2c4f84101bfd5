/*
 * Builds a headless application whose setup hook starts two threads of work, the checks and a time
 * limit; whichever finishes first decides the exit code.
 */
#include "testing/headless_checks.h"

#include <iostream>
#include <thread>

#include "framework/application.h"
#include "framework/async_runtime.h"
#include "framework/panic.h"

namespace quorin::testing {

void run_checks(HeadlessChecks checks, std::function<void(const framework::AppHandle& app)> setup) {
  framework::Builder builder("app_tests");
  builder.headless(true).setup(
      [checks = std::move(checks), setup = std::move(setup)](const framework::AppHandle& app) {
        // The default argument is an empty function, and calling that would throw.
        if (setup) setup(app);
        framework::spawn_task([app, checks] {
          const std::vector<std::string> failed = checks(app);
          for (const std::string& name : failed) std::cerr << "failed: " << name << std::endl;
          app.exit(failed.empty() ? 0 : 1);
        });
        // Detached because nothing joins it: when the checks end first, the end of the process
        // takes it along.
        std::thread([] {
          std::this_thread::sleep_for(kChecksLimit);
          framework::stop_process("timed out", 3);
        }).detach();
        return Result<void, std::string>();
      });
  auto application = builder.build(framework::AppContext{});
  if (!application) framework::stop_process("build failed: " + application.error(), 90);
  application->run({});
}

}  // namespace quorin::testing
