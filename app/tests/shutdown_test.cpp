// When the application may go: the close and exit-request rows against a real App and Room in
// every phase, with and without a quit under way, the quit worker running once, the final
// Exit event's close, the end signals, and signals and Quit during the installer hand-over. A
// test thread stands in for the room watcher: it ends the run once a close asks it to. Each
// case runs an application in a child process, since a quit ends the process.
#include "main/shutdown.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "framework/threads.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "main/update_tasks.h"
#include "published_release.h"
#include "room/close_room.h"
#include "testing/fixture_server.h"
#include "testing/fixture_updater_setup.h"
#include "updates/update_install.h"
#include "updates/updater/running_downloads.h"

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

// Writes one line in one write, as the threads of a case write beside each other.
template <class... Parts>
void tell(const Parts&... parts) {
  std::ostringstream line;
  (line << ... << parts) << '\n';
  std::cerr << line.str() << std::flush;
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
      // Told before the run ends, in one write: a close that sees the end may end the process at
      // once, and other threads write beside this one.
      tell("watcher: run ended");
      ++runs_ended;
      {
        std::lock_guard lock(room->mutex);
        room->state.phase = RoomPhase::idle;
        room->state.cancel = false;
        room->state.last = {{"outcome", "saved"}};
      }
      room->changes.raise();
    }
  });
}

// How many exit requests the run-event handler has seen.
std::atomic<int> exit_requests{0};

// The run-event handler, reporting each exit request and whether it was held back, and at the
// exit how many there were.
void telling(const AppHandle& app, RunEvent& event) {
  on_run_event(app, event);
  if (event.kind() == RunEvent::Kind::exit) {
    tell("exit requests in all: ", exit_requests.load());
  }
  if (event.kind() != RunEvent::Kind::exit_requested) return;
  tell("exit requested, held ", event.exit_prevented());
  ++exit_requests;
}

class Shutdown : public ::testing::Test {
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
          tell("held=", prevented);
          stand_in_watcher(state->room);
          QTimer::singleShot(200, [app] { app.exit(3); });
          return {};
        };
        EXPECT_EXIT(run_headless(setup, {}), ::testing::ExitedWithCode(held ? 0 : 3),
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
              ::testing::ExitedWithCode(0), "watcher: run ended");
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
              ::testing::ExitedWithCode(0), "");
}

// The final Exit event ends the running downloads beside the room's close, not before it, so
// that the main thread waits for the room's limit and grace alone. A download here ends only
// once the room's close has begun, and the downloads' wait sees it end: so that wait came after
// the close had begun, within its 2 s. Had the wait come first, it could not have seen the
// download end.
TEST_F(Shutdown, TheExitClosesTheRoomBesideTheEndingDownloads) {
  EXPECT_EXIT(run_headless(
                  [](const AppHandle& app) -> Result<void, std::string> {
                    const auto state = manage_app(app, RoomPhase::playing, false);
                    stand_in_watcher(state->room);
                    auto download =
                        std::make_shared<std::optional<updates::RunningDownloads::Running>>(
                            state->downloads->begin());
                    framework::spawn_thread([download, state] {
                      for (;;) {
                        {
                          std::lock_guard lock(state->room->mutex);
                          if (state->room->state.phase != RoomPhase::playing) break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      }
                      tell("the room's close began, the downloads asked to end: ",
                           state->downloads->ending());
                      download->reset();
                    });
                    const bool ended = close_at_exit(*state);
                    {
                      std::lock_guard lock(state->room->mutex);
                      tell("the downloads' wait saw them end: ", ended, ", the room ",
                           room::room_phase_name(state->room->state.phase));
                    }
                    app.exit(0);
                    return {};
                  },
                  {}),
              ::testing::ExitedWithCode(0),
              "the room's close began, the downloads asked to end: 1\n(.|\n)*"
              "the downloads' wait saw them end: 1, the room idle\n");
}

// Through the framework: a close held while the room saves, an exit request and the menu's
// Quit meanwhile; the room is closed once, and the worker's exit 0 goes through.
TEST_F(Shutdown, QuitWorkersCloseTheRoomOnceAndExitZero) {
  const auto counting = [](const AppHandle& app, RunEvent& event) {
    on_run_event(app, event);
    if (event.kind() == RunEvent::Kind::exit) tell("runs ended ", runs_ended.load());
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
                    tell("close held ", close.close_prevented());
                    return {};
                  },
                  counting),
              ::testing::ExitedWithCode(0), "close held 1(.|\n)*runs ended 1");
}

// SIGTERM with a room open is an exit request: held, the room closed, then 0; with the room
// idle it goes at once; a second one while the quit worker waits is dropped, and the room's close
// runs to its end.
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
      QTimer::singleShot(10000, [app] { app.exit(3); });
      return {};
    };
  };
  using std::chrono::milliseconds;
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::playing, milliseconds(100), 1), telling),
              ::testing::ExitedWithCode(0), "held 1\nwatcher: run ended");
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::idle, milliseconds(0), 1), telling),
              ::testing::ExitedWithCode(0), "held 0");
  EXPECT_EXIT(run_headless(signal_with(RoomPhase::playing, milliseconds(2000), 2), telling),
              ::testing::ExitedWithCode(0), "held 1\nwatcher: run ended");
}

// Only the first end signal asks for the exit: later ones come while the quit worker closes the
// room and are dropped, so the room's close runs to its end and no second exit request cuts it
// short; only a second SIGINT (Ctrl-C pressed again) ends the process at once.
TEST_F(Shutdown, OnlyTheFirstEndSignalAsksForTheExit) {
  struct Case {
    const char* name;
    int first;
    std::vector<int> later;
    bool ends_at_once;
  };
  const Case cases[] = {
      {"SIGTERM, SIGHUP", SIGTERM, {SIGHUP}, false},
      {"SIGHUP twice", SIGHUP, {SIGHUP}, false},
      {"SIGTERM three times", SIGTERM, {SIGTERM, SIGTERM}, false},
      {"SIGTERM, SIGINT", SIGTERM, {SIGINT}, false},
      {"SIGINT, SIGTERM, SIGHUP", SIGINT, {SIGTERM, SIGHUP}, false},
      {"SIGINT twice", SIGINT, {SIGINT}, true},
      {"SIGHUP, SIGINT twice", SIGHUP, {SIGINT, SIGINT}, true},
  };
  for (const Case& c : cases) {
    const auto setup = [c](const AppHandle& app) -> Result<void, std::string> {
      const auto state = manage_app(app, RoomPhase::playing, false);
      watch_end_signals(app);
      std::raise(c.first);
      framework::spawn_thread([c, app, room = state->room] {
        // Once the first request has been held and the quit worker closes the room.
        for (;;) {
          {
            std::lock_guard lock(room->mutex);
            if (exit_requests.load() > 0 && room->state.phase == RoomPhase::leaving) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (const int later : c.later) std::raise(later);
        tell("signalled again");
        // Whatever the handler wrote for them is in the watch's pipe by now, so the main thread's
        // next pass over its events reads it, however late it gets there: the count after that
        // pass holds every request they made. Only then does the room's close end.
        auto counted = std::make_shared<std::promise<void>>();
        std::future<void> done = counted->get_future();
        app.post_to_main_thread([counted] {
          QCoreApplication::processEvents();
          tell("exit requests once the later signals are read: ", exit_requests.load());
          counted->set_value();
        });
        done.wait_for(std::chrono::seconds(5));
        stand_in_watcher(room, std::chrono::milliseconds(300));
      });
      QTimer::singleShot(10000, [app] { app.exit(3); });
      return {};
    };
    SCOPED_TRACE(c.name);
    if (c.ends_at_once) {
      EXPECT_EXIT(run_headless(setup, telling), ::testing::KilledBySignal(SIGINT), "held 1");
    } else {
      EXPECT_EXIT(run_headless(setup, telling), ::testing::ExitedWithCode(0),
                  "held 1\nsignalled again\nexit requests once the later signals are read: 1\n"
                  "watcher: run ended\nexit requested, held 0\nexit requests in all: 2\n");
    }
  }
}

// The installer hand-over as the install runs it, on a thread of its own against release 0.3.0
// on the fixture server, through main's seam with its jobs played here: the probes answer clean,
// the room is idle, and `hand_over` acts out the step under test. The room stays idle, so an exit
// that goes ahead ends the process with 0; one that does not, the case ends with 3 after 10 s.
class HandOverShutdown : public Shutdown {
 protected:
  void SetUp() override {
    Shutdown::SetUp();
    release_testing::publish_release(server.folder(), server.port(), {});
  }

  using HandOver = std::function<updates::UpdaterError(const AppHandle& app)>;

  // Sets the application up, watching the end signals, and starts the install; `after` runs on
  // the install's thread once it has answered.
  framework::SetupHook installing(
      HandOver hand_over, std::function<void()> after = [] {},
      RoomPhase phase = RoomPhase::idle) const {
    const updates::UpdaterSetup setup =
        quorin::testing::fixture_updater_setup(server, server.folder() / "data");
    return [=](const AppHandle& app) -> Result<void, std::string> {
      const auto state = manage_app(app, phase, false);
      watch_end_signals(app);
      framework::spawn_thread([=] {
        updates::InstallSeam seam = app_install_seam(app, *state, {}, {});
        seam.probe = [] { return updates::TabWork(updates::tab_work::Clean{}); };
        seam.close_room = [] { return updates::RoomClosed(updates::room_closed::Stopped{}); };
        seam.hand_over = [=](const updates::UpdateClient&, updates::VerifiedInstaller&) {
          tell("handing over, quitting ", state->quitting.load());
          return hand_over(app);
        };
        const auto answer = updates::install_update(state->update_status,
                                                    {state->update_busy, state->quitting, true},
                                                    setup, seam, "0.3.0");
        tell("install answered: ", (answer ? "the status" : answer.error()));
        after();
      });
      QTimer::singleShot(10000, [app] { app.exit(3); });
      return {};
    };
  }

  static updates::UpdaterError start_failed() {
    return updates::updater_error(updates::UpdaterErrorKind::other,
                                  "starting the installer failed: Exec format error (os error 8)");
  }

  [[noreturn]] static updates::UpdaterError starting_for_ever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  quorin::testing::FixtureServer server;
};

// An end signal at each step of the hand-over asks for the exit as the close button does: it
// goes ahead (the hand-over holds `quitting`), exit code 0. A second one is dropped.
TEST_F(HandOverShutdown, AnEndSignalAtEachStepOfTheHandOverExitsZero) {
  struct Case {
    const char* name;
    HandOver hand_over;
    std::function<void()> after;
  };
  const Case cases[] = {
      {"while the installer starts",
       [](const AppHandle&) -> updates::UpdaterError {
         std::raise(SIGTERM);
         starting_for_ever();
       },
       [] {}},
      {"once the installer has started",
       [](const AppHandle& app) -> updates::UpdaterError {
         app.exit(0);  // as the hand-over does once its installer runs
         std::raise(SIGTERM);
         starting_for_ever();
       },
       [] {}},
      {"after the installer could not start", [](const AppHandle&) { return start_failed(); },
       [] { std::raise(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_headless(installing(c.hand_over, c.after), telling),
                ::testing::ExitedWithCode(0), "handing over, quitting 1(.|\n)*held 0");
  }
  // The second comes while the exit, gone ahead, closes the room on the main thread; the run
  // ends only after it, and the exit waits for that.
  const HandOver signalled_twice = [](const AppHandle& app) -> updates::UpdaterError {
    std::raise(SIGTERM);
    const auto room = app.state<App>()->room;
    for (;;) {
      {
        std::lock_guard lock(room->mutex);
        if (room->state.phase == RoomPhase::leaving) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::raise(SIGTERM);
    stand_in_watcher(room);
    starting_for_ever();
  };
  EXPECT_EXIT(run_headless(installing(
                               signalled_twice, [] {}, RoomPhase::playing),
                           telling),
              ::testing::ExitedWithCode(0),
              "handing over, quitting 1(.|\n)*held 0(.|\n)*watcher: run ended");
}

// The menu's Quit while the hand-over holds `quitting` returns at once, asking for no exit; when
// the installer then cannot start, the hand-over gives the claim back and the Quit runs: the room
// closed, exit 0.
TEST_F(HandOverShutdown, AQuitDuringAHandOverThatFailsRunsOnceTheClaimIsBack) {
  EXPECT_EXIT(run_headless(installing([](const AppHandle& app) {
                             quit_after_room(app);  // the menu's quit worker, to its end
                             tell("the quit came back");
                             // The main thread takes what the Quit posted (an exit request) before
                             // this.
                             auto counted = std::make_shared<std::promise<void>>();
                             std::future<void> done = counted->get_future();
                             app.post_to_main_thread([counted] {
                               tell("exit requests before the claim is back: ",
                                    exit_requests.load());
                               counted->set_value();
                             });
                             done.wait_for(std::chrono::seconds(5));
                             return start_failed();
                           }),
                           telling),
              ::testing::ExitedWithCode(0),
              "handing over, quitting 1\nthe quit came back\n"
              "exit requests before the claim is back: 0\n(.|\n)*exit requested, held 0");
}

}  // namespace
}  // namespace quorin::app
