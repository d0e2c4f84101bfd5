// The page's commands that start long work or ask the website tab: each runs as a task of its
// own on the asynchronous runtime, awaits its blocking jobs there and answers when it ends.
// Nobody holds a task, so it runs to its end even when the page has gone. A job that failed
// gives the task its JobError, whose description the command is rejected with. Task threads
// only: never the main thread, which must deliver the website tab's answers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "main/command_bodies.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// Switches to the Games tab, runs the play gate and answers the room record right after it.
nlohmann::json games_play_task(const CommandBodies& bodies, const framework::AppHandle& app,
                               App& state);

// Closes the room with the leave limit; true only when it closed with a save.
Result<bool, std::string> room_leave_task(const CommandBodies& bodies, App& state);

// Links this computer to the website's person when needed, then updates the pack; sends
// "status" before it answers the pack update outcome.
Result<nlohmann::json, std::string> games_update_task(const CommandBodies& bodies,
                                                      const framework::AppHandle& app, App& state);

// Asks the website tab who is signed in; starts a device link for a person; answers the
// identity record of what the Website remembers afterwards.
Result<nlohmann::json, std::string> identity_check_task(const CommandBodies& bodies,
                                                        const framework::AppHandle& app,
                                                        App& state);

}  // namespace quorin::app
