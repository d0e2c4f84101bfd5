#include "main/shutdown.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "framework/end_signals.h"
#include "framework/threads.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "room/close_room.h"

namespace quorin::app {
namespace {

// Quitting and leaving wait this long for the player to save; the final exit, which blocks the
// main thread, only this long.
constexpr std::chrono::seconds kQuitCloseLimit{15};
constexpr std::chrono::seconds kExitCloseLimit{3};
// An installer download still running at the exit is ended, and its folder removed, within this
// long, beside the room's close, and so is the folder of a verified installer whose hand-over has
// not begun (on a thread of its own); past it, the next start removes what is left.
constexpr std::chrono::seconds kExitDownloadLimit{2};

// Whether the room must be saved and closed before the application may go: not while a quit
// (or the installer hand-over) is under way, nor with the room idle.
bool room_holds_the_quit(App& state) {
  if (state.quitting.load()) return false;
  std::lock_guard lock(state.room->mutex);
  return state.room->state.phase != room::RoomPhase::idle;
}

// The room's own close: ask it to end, wait until it is idle; the answer is not needed here
// (the room's outcome already tells the page).
void close_room_within(App& state, std::chrono::seconds limit) {
  (void)room::close_room(*state.room, limit);
}

}  // namespace

bool close_at_exit(App& state) {
  // Side by side, so that the main thread waits at most the room's limit and grace (8 s).
  const auto downloads_ended_by = std::chrono::steady_clock::now() + kExitDownloadLimit;
  state.downloads->ask_all_to_end();
  close_room_within(state, kExitCloseLimit);
  return state.downloads->wait_until_ended(downloads_ended_by);
}

void on_close_requested(const framework::AppHandle& app, framework::WindowEvent& event) {
  const std::shared_ptr<App> state = app.state<App>();
  if (!room_holds_the_quit(*state)) return;
  event.prevent_close();
  quit_thread(app);
}

void on_run_event(const framework::AppHandle& app, framework::RunEvent& event) {
  const std::shared_ptr<App> state = app.try_state<App>();
  switch (event.kind()) {
    case framework::RunEvent::Kind::exit:
      // After a quit the room is idle and this returns at once; it is the last resort when the
      // loop ends some other way.
      if (state) static_cast<void>(close_at_exit(*state));
      return;
    case framework::RunEvent::Kind::exit_requested:
      if (!state || !room_holds_the_quit(*state)) return;
      // The framework lets a restart request go ahead regardless; the room still closes.
      event.prevent_exit();
      quit_thread(app);
      return;
    case framework::RunEvent::Kind::ready:
      return;
  }
}

void quit_after_room(const framework::AppHandle& app) {
  const std::shared_ptr<App> state = app.state<App>();
  // Noted before the claim: a hand-over that gives `quitting` back after this runs the quit.
  state->quit_asked.store(true);
  if (state->quitting.exchange(true)) return;  // another quit, or the installer hand-over
  close_room_within(*state, kQuitCloseLimit);
  app.exit(0);
}

void quit_after_hand_over(const framework::AppHandle& app) {
  const std::shared_ptr<App> state = app.state<App>();
  if (state->quit_asked.exchange(false)) quit_thread(app);
}

void quit_thread(const framework::AppHandle& app) {
  framework::spawn_thread([app] { quit_after_room(app); });
}

void room_close_thread(const framework::AppHandle& app) {
  framework::spawn_thread([app] {
    const std::shared_ptr<App> state = app.state<App>();
    close_room_within(*state, kQuitCloseLimit);
  });
}

void watch_end_signals(const framework::AppHandle& app) {
  // As the close button does, also while the installer hand-over holds `quitting`; the
  // framework's watch brings the first signal only.
  framework::watch_end_signals(app,
                               [](const framework::AppHandle& handle, int) { handle.exit(0); });
}

}  // namespace quorin::app
