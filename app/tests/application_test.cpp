// The framework's run: exit codes, run events, the setup hook, managed state and the main
// thread. Each case runs an application in a child process, since it ends the process.
#include "framework/application.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

#include "framework/async_runtime.h"

namespace quorin::framework {
namespace {

// Runs an application without a window system and does not return, so callers use it as the
// statement of a death test. Code 90 keeps a failed build apart from the 0, 7 and 101 that cases
// expect.
[[noreturn]] void run_headless(SetupHook setup, RunEventHandler handler = {}) {
  Builder builder("app_tests");
  builder.headless(true).setup(std::move(setup));
  auto application = builder.build(AppContext{});
  if (!application) framework::stop_process("build failed: " + application.error(), 90);
  application->run(std::move(handler));
}

// Gives the setup lambdas a return type to deduce; a bare "return {}" in a lambda without a
// declared type would not compile.
Result<void, std::string> done() {
  return {};
}

class ApplicationRun : public ::testing::Test {
 protected:
  // Each death test starts the test binary anew, so the child does not depend on threads left over
  // from earlier cases.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ApplicationRun, ExitRequestEndsWithExactlyItsCode) {
  EXPECT_EXIT(run_headless([](const AppHandle& app) {
                app.exit(7);
                return done();
              }),
              ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(run_headless([](const AppHandle& app) {
                // The handle is copied into the task, which may still run after the hook has
                // returned and its reference is gone.
                spawn_task([app] { app.exit(7); });
                return done();
              }),
              ::testing::ExitedWithCode(7), "");
}

// The ready event asks for exit 5, the handler holds that request back and asks for 7, the second
// request is not 5 and passes, and the exit event then carries 7. Without the check for 5 the
// handler would hold back its own second request too.
TEST_F(ApplicationRun, RunEventHandlerSeesTheRequestAndTheExit) {
  const RunEventHandler handler = [](const AppHandle& app, RunEvent& event) {
    switch (event.kind()) {
      case RunEvent::Kind::ready:
        app.exit(5);
        break;
      case RunEvent::Kind::exit_requested:
        if (event.code() == 5) {
          event.prevent_exit();  // held back; a later request goes ahead
          app.exit(7);
        }
        break;
      case RunEvent::Kind::exit:
        std::cerr << "exit event " << event.code().value_or(-1) << std::endl;
        break;
    }
  };
  EXPECT_EXIT(run_headless([](const AppHandle&) { return done(); }, handler),
              ::testing::ExitedWithCode(7), "exit event 7");
}

TEST_F(ApplicationRun, RestartRequestCannotBeHeldBack) {
  const RunEventHandler always_hold = [](const AppHandle&, RunEvent& event) {
    if (event.kind() == RunEvent::Kind::exit_requested) event.prevent_exit();
  };
  // POSIX passes on just the low 8 bits of an exit status, so the expected code is masked the same
  // way.
  EXPECT_EXIT(run_headless(
                  [](const AppHandle& app) {
                    app.exit(kRestartExitCode);
                    return done();
                  },
                  always_hold),
              ::testing::ExitedWithCode(kRestartExitCode & 0xFF), "");
}

TEST_F(ApplicationRun, SetupErrorStopsTheProgram) {
  EXPECT_EXIT(run_headless([](const AppHandle&) -> Result<void, std::string> {
                return unexpected(std::string("no data folder"));
              }),
              ::testing::ExitedWithCode(101),
              "Failed to setup app: error encountered during setup hook: no data folder");
}

// State is kept by type: the first int stays 5, and the second manage returns false instead of
// replacing it. For a type that was not managed, try_state gives null, while state panics and the
// program ends with 101.
TEST_F(ApplicationRun, ManagedStateAndItsLookups) {
  EXPECT_EXIT(run_headless([](const AppHandle& app) {
                const bool first = app.manage(std::make_shared<int>(5));
                const bool second = app.manage(std::make_shared<int>(6));
                const bool found = app.state<int>() && *app.state<int>() == 5;
                const bool missing = app.try_state<double>() == nullptr;
                app.exit(first && !second && found && missing ? 0 : 1);
                return done();
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run_headless([](const AppHandle& app) {
                (void)app.state<double>();
                return done();
              }),
              ::testing::ExitedWithCode(101), "state not managed");
}

TEST_F(ApplicationRun, WorkPostedFromAWorkerRunsOnTheMainThread) {
  EXPECT_EXIT(run_headless([](const AppHandle& app) {
                spawn_task([app] {
                  app.run_on_main_thread([app] { app.exit(app.on_main_thread() ? 0 : 1); });
                });
                return done();
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationRun, HeadlessNeedsNoDisplay) {
  // The whole block runs in the child process, so the variables stay as they are for the other
  // tests.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run_headless([](const AppHandle& app) {
          WindowOptions options;
          options.label = "main";
          // The code is turned round: 0 means that create_window failed, as it must in headless
          // mode.
          app.exit(app.create_window(options).has_value() ? 1 : 0);
          return done();
        });
      },
      ::testing::ExitedWithCode(0), "");
}

struct ProgramRun {
  // Stays -1 when the command could not be started, and is set to -1 when it did not exit
  // normally.
  int exit_code = -1;
  std::string output;
};

// Runs the command through the shell with its error output merged into the same text. The pipe is
// read to its end before pclose, so a long output cannot leave the program blocked on a full pipe.
ProgramRun run_program(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ProgramStart, WindowModeWithoutADisplayCannotStart) {
  const std::string program = QUORIN_APP_EXECUTABLE;
  struct Case {
    const char* name;
    std::string environment;
  };
  // The last case fails inside Qt, whose fatal messages end the process by default; the program
  // still has to give its own message and code 101.
  const Case cases[] = {
      {"no display", "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb"},
      {"display that does not answer", "env DISPLAY=:4711 QT_QPA_PLATFORM=xcb"},
      {"platform Qt cannot load (its own fatal message)", "env QT_QPA_PLATFORM=no-such-platform"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program(c.environment + " '" + program + "' --games");
    EXPECT_EQ(run.exit_code, 101) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find("Quorin could not start: "), std::string::npos) << c.name << "\n"
                                                                              << run.output;
  }
}

TEST(ProgramStart, AutomationModeNeedsNoDisplay) {
  const ProgramRun run = run_program("env -u DISPLAY -u WAYLAND_DISPLAY '" +
                                     std::string(QUORIN_APP_EXECUTABLE) + "' --automation about");
  EXPECT_EQ(run.output.find("could not start"), std::string::npos) << run.output;
  // Only the code of a failed start is ruled out; the outcome of the action itself is not checked
  // here.
  EXPECT_NE(run.exit_code, 101) << run.output;
}

}  // namespace
}  // namespace quorin::framework

namespace quorin::framework {
namespace {

// A window's close can be held back; once the last window is gone, that is an exit request
// without a code, which goes ahead with 0.
TEST(WindowEvents, CloseHeldBackThenLastWindowEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    if (std::getenv("DISPLAY") == nullptr) stop_process("needs $DISPLAY", 2);
    Builder builder("app_tests");
    builder.setup([](const AppHandle& app) -> Result<void, std::string> {
      WindowOptions options;
      options.label = "main";
      options.inner_size = {320, 240};
      Window* window = QUORIN_TRY(app.create_window(options));
      // Shared, because the window's handler outlives this hook.
      auto held = std::make_shared<bool>(false);
      window->on_window_event([held](Window& self, WindowEvent& event) {
        if (event.kind() == WindowEvent::Kind::close_requested && !*held) {
          *held = true;
          event.prevent_close();
          std::cerr << "close held back" << std::endl;
          // Closing again from the event loop lets the current close event finish first. The flag
          // is already true by then, so the second close passes. With the window as context, the
          // timer is dropped if the window goes first.
          QTimer::singleShot(0, &self, [&self] { self.close(); });  // this one goes ahead
        }
        if (event.kind() == WindowEvent::Kind::destroyed) std::cerr << "destroyed" << std::endl;
      });
      window->close();
      // Ends a run that hangs with code 3 instead of leaving the death test waiting.
      QTimer::singleShot(10000, [] { stop_process("timed out", 3); });
      return {};
    });
    auto application = builder.build(AppContext{});
    if (!application) stop_process(application.error(), 2);
    application->run([](const AppHandle&, RunEvent& event) {
      // An exit asked for through app.exit carries a code, so a request without one tells the
      // closing of the last window apart.
      if (event.kind() == RunEvent::Kind::exit_requested && !event.code()) {
        std::cerr << "last window closed" << std::endl;
      }
    });
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "close held back(.|\n)*destroyed(.|\n)*last window closed");
}

}  // namespace
}  // namespace quorin::framework
