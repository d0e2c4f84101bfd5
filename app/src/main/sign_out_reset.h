// The sign-out continuation: everything tied to the signed-in person is reset once the website
// tab heads for the access gateway's logout.
#pragma once

#include "framework/app_handle.h"

namespace quorin::app {

// In order: the identity becomes signed-out, account.json goes, the page hears "status", the
// room is closed, the game library's session ends, the device-link state is reset (a worker
// still running then stores nothing), and the page hears "status" again. Every failure is
// dropped. Its own thread: it may wait for the room.
void sign_out_reset(const framework::AppHandle& app);

// Starts sign_out_reset on a thread of its own and returns at once. Any thread.
void sign_out_thread(const framework::AppHandle& app);

}  // namespace quorin::app
