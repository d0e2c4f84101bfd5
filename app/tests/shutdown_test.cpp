// When the application may go: the close and exit-request rows against a real App and Room in
// every phase, with and without a quit under way, the quit worker running once, the final
// Exit event's close, and the end signals. A test thread stands in for the room watcher: it
// ends the run once a close asks it to. Each case runs an application in a child process,
// since a quit ends the process.
#include "main/shutdown.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "framework/application.h"
#include "framework/threads.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "room/close_room.h"

namespace quorin::app {
namespace {

using framework::AppHandle;
using framework::RunEvent;
using framework::WindowEvent;
using room::RoomPhase;

[[noreturn]] void run_headless(framework::SetupHook setup, framework::RunEventHandler handler) {
  framework::Builder builder("app_tests");
  builder.headless(true).setup(std::move(setup));
  auto application = builder.build(framework::AppContext{});
  if (!application) framework::stop_process("build failed: " + application.error(), 90);
  application->run(std::move(handler));
}

// A managed App whose room is in `phase`; no game library or website is needed here.
std::shared_ptr<App> manage_app(const AppHandle& app, RoomPhase phase, bool quitting) {
  auto update = updates::new_update_settings(std::nullopt, std::nullopt, "stable", "0.2.0");
  auto state = std::make_shared<App>(std::move(update.settings), std::move(update.status),
                                     [](const updates::UpdateStatus&) {});
  state->room = room::new_room(app);
  state->room->state.phase = phase;
  state->quitting.store(quitting);
  app.manage(state);
  return state;
}

// How many runs the stand-in watcher has ended.
std::atomic<int> runs_ended{0};

// In the watcher's place: once a close asks the run to end (leaving, or an attempt cancelled),
// the room returns to idle with a saved outcome, after `delay`. Reports each close it serves.
void stand_in_watcher(std::shared_ptr<room::Room> room,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  framework::spawn_thread([room, delay] {
    for (;;) {
      bool asked = false;
      {
        std::lock_guard lock(room->mutex);
        asked = room->state.phase == RoomPhase::leaving || room->state.cancel;
      }
      if (!asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::this_thread::sleep_for(delay);
      {
        std::lock_guard lock(room->mutex);
        room->state.phase = RoomPhase::idle;
        room->state.cancel = false;
        room->state.last = {{"outcome", "saved"}};
      }
      std::cerr << "watcher: run ended" << std::endl;
      ++runs_ended;
      room->changes.raise();
    }
  });
}

class Shutdown : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

enum class Request { close, exit_zero, restart };

const char* request_name(Request request) {
  switch (request) {
    case Request::close:
      return "close";
    case Request::exit_zero:
      return "exit 0";
    case Request::restart:
      return "restart";
  }
  return "";
}

// The handler decides; the framework lets a held restart go ahead all the same. A started
// worker closes the room and exits 0; without one the case ends itself with 3.
TEST_F(Shutdown, HoldTable) {
  const RoomPhase phases[] = {RoomPhase::idle,     RoomPhase::confirming, RoomPhase::checking,
                              RoomPhase::starting, RoomPhase::playing,    RoomPhase::leaving};
  for (const RoomPhase phase : phases) {
    for (const bool quitting : {false, true}) {
      for (const Request request : {Request::close, Request::exit_zero, Request::restart}) {
        const bool room_open = phase != RoomPhase::idle;
        const bool held = room_open && !quitting;
        const std::string name = std::string(room::room_phase_name(phase)) +
                                 (quitting ? ", quitting, " : ", ") + request_name(request);
        const auto setup = [=](const AppHandle& app) -> Result<void, std::string> {
          const auto state = manage_app(app, phase, quitting);
          bool prevented = false;
          if (request == Request::close) {
            WindowEvent event(WindowEvent::Kind::close_requested);
            on_close_requested(app, event);
            prevented = event.close_prevented();
          } else {
            RunEvent event(RunEvent::Kind::exit_requested,
                           request == Request::restart ? framework::kRestartExitCode : 0);
            on_run_event(app, event);
            prevented = event.exit_prevented();
          }
          std::cerr << "held=" << prevented << std::endl;
          stand_in_watcher(state->room);
          QTimer::singleShot(200, [app] { app.exit(3); });
          return {};
        };
        EXPECT_EXIT(run_headless(setup, {}), testing::ExitedWithCode(held ? 0 : 3),
                    held ? "held=1(.|\n)*watcher: run ended" : "held=0")
            << name;
      }
    }
  }
}

// The final Exit event closes the room on the main thread, only when there is an App; an exit
// request without one (automation) goes ahead.
TEST_F(Shutdown, ExitEventClosesTheRoomOnlyWithAnApp) {
  EXPECT_EXIT(run_headless(
                  [](const AppHandle& app) -> Result<void, std::string> {
                    const auto state = manage_app(app, RoomPhase::playing, false);
                    stand_in_watcher(state->room);
                    RunEvent exit(RunEvent::Kind::exit, 0);
                    on_run_event(app, exit);
                    std::lock_guard lock(state->room->mutex);
                    app.exit(state->room->state.phase == RoomPhase::idle ? 0 : 1);
                    return {};
                  },
                  {}),
              testing::ExitedWithCode(0), "watcher: run ended");
  EXPECT_EXIT(run_headless(
                  [](const AppHandle& app) -> Result<void, std::string> {
                    RunEvent exit(RunEvent::Kind::exit, 0);
                    on_run_event(app, exit);
                    RunEvent request(RunEvent::Kind::exit_requested, 0);
                    on_run_event(app, request);
                    app.exit(request.exit_prevented() ? 1 : 0);
                    return {};
                  },
                  {}),
              testing::ExitedWithCode(0), "");
}

// Through the framework: a close held while the room saves, an exit request and the menu's
// Quit meanwhile; the room is closed once, and the worker's exit 0 goes through.
TEST_F(Shutdown, QuitWorkersCloseTheRoomOnceAndExitZero) {
  const auto counting = [](const AppHandle& app, RunEvent& event) {
    on_run_event(app, event);
    if (event.kind() == RunEvent::Kind::exit) std::cerr << "runs ended " << runs_ended << std::endl;
  };
  EXPECT_EXIT(run_headless(
                  [](const AppHandle& app) -> Result<void, std::string> {
                    const auto state = manage_app(app, RoomPhase::playing, false);
                    stand_in_watcher(state->room, std::chrono::milliseconds(200));
                    WindowEvent close(WindowEvent::Kind::close_requested);
                    on_close_requested(app, close);
                    RunEvent request(RunEvent::Kind::exit_requested, 0);
                    on_run_event(app, request);
                    quit_thread(app);
                    std::cerr << "close held " << close.close_prevented() << std::endl;
                    return {};
                  },
                  counting),
              testing::ExitedWithCode(0), "close held 1(.|\n)*runs ended 1");
}

// SIGTERM with a room open is an exit request: held, the room closed, then 0; with the room
// idle it goes at once; a second one while the quit worker waits ends the process by it.
TEST_F(Shutdown, EndSignalsTakeTheExitRequestPath) {
  const auto signal_with = [](RoomPhase phase, std::chrono::milliseconds save, int count) {
    return [=](const AppHandle& app) -> Result<void, std::string> {
      const auto state = manage_app(app, phase, false);
      watch_end_signals(app);
      stand_in_watcher(state->room, save);
      std::raise(SIGTERM);
      if (count == 2) {
        QTimer::singleShot(100, [] { std::raise(SIGTERM); });
      }
      QTimer::singleShot(3000, [app] { app.exit(3); });
      return {};
    };
  };
  const auto telling = [](const AppHandle& app, RunEvent& event) {
    on_run_event(app, event);
    if (event.kind() == RunEvent::Kind::exit_requested) {
      std::cerr << "exit requested, held " << event.exit_prevented() << std::endl;
    }
  };
  using std::chrono::milliseconds;
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::playing, milliseconds(100), 1), telling),
              testing::ExitedWithCode(0), "held 1\nwatcher: run ended");
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::idle, milliseconds(0), 1), telling),
              testing::ExitedWithCode(0), "held 0");
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::playing, milliseconds(2000), 2), telling),
              testing::KilledBySignal(SIGTERM), "held 1");
}

}  // namespace
}  // namespace quorin::app
