// Quitting and shutdown: a room is saved and closed before the application goes away, and the
// main thread stays free meanwhile (the player and the website tab need it). Closing the main
// window and every exit request are held back while a room is open; the quit worker then
// closes the room and asks for exit 0, which goes ahead.
#pragma once

#include "framework/app_handle.h"
#include "framework/window.h"

namespace quorin::app {

struct App;

// The close-requested row of the main window's event handler: goes ahead while quitting or
// with the room idle, else holds the close back and starts the quit worker. Main thread.
void on_close_requested(const framework::AppHandle& app, framework::WindowEvent& event);

// on_run_event (declared in main/shell.h) is here too. Exit requested: held back, and the quit
// worker started, while a room is open (a restart request is not held, the worker starts all
// the same); without App (automation) or while quitting it goes ahead. Exit: with App,
// close_at_exit.

// The final exit's close: the room is closed with a 3 s limit (at most 8 s with its grace),
// while the running installer downloads are ended and their folders removed, and so is the
// folder of a verified installer whose hand-over has not begun; those are waited for until 2 s
// after this began, counted in. Whether they all ended by then. Main thread.
bool close_at_exit(App& state);

// The quit worker: runs once however often it is started (the `quitting` exchange), closes the
// room with a 15 s limit and asks for exit 0. Blocks for up to 20 s; never on the main thread.
void quit_after_room(const framework::AppHandle& app);

// The installer hand-over has given `quitting` back (its installer could not start): a quit
// worker that found the hand-over's claim meanwhile is started again. Any thread.
void quit_after_hand_over(const framework::AppHandle& app);

// Start a detached thread, holding a copy of the handle, that runs the quit worker, or that
// closes the room with a 15 s limit ("Leave the room"). A thread that cannot start is a broken
// invariant. Any thread.
void quit_thread(const framework::AppHandle& app);
void room_close_thread(const framework::AppHandle& app);

// Lets the first of SIGTERM, SIGINT and SIGHUP (a log-out, a closing terminal) take the
// exit-request path, once; later ones are dropped, so the exit runs to its end, but for a second
// SIGINT, which ends the process at once. Main thread, once App is managed.
void watch_end_signals(const framework::AppHandle& app);

}  // namespace quorin::app
