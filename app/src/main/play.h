// Play: the gate that the games_play task and the menu's Play call, and the play worker it
// starts for each accepted attempt. The worker confirms through the website tab who is signed
// in, has the game library start the player over the page's stage and hands it to the room.
#pragma once

#include "framework/app_handle.h"

namespace quorin::app {

inline constexpr char kSignInToPlay[] =
    "Sign in to Quorin to play. The Quorin tab keeps you signed in for Games too.";
inline constexpr char kQuorinUnreachable[] =
    "Quorin can\u2019t be reached. Check the connection, then try again.";

// Opens an attempt for an idle room and starts its play worker; raises a running room's ready
// window on the Games tab; while an update runs, an idle room fails and a busy one is left
// alone. Never waits. Any thread.
void start_play(const framework::AppHandle& app);

// One attempt, from confirming to the hand-over to the room watcher or the attempt's end. Its
// own thread: it waits for the website tab and the game library.
void play_worker(const framework::AppHandle& app);

}  // namespace quorin::app
