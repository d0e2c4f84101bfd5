// The page's fourteen commands: the dispatcher that the framework calls on the main thread for
// every call its access check let through. Each command reads its arguments in a fixed order
// (the framework's values first, then the page's by key; other keys are ignored) and the first
// that is missing, mistyped or not managed rejects the call before any body runs. Main-thread
// commands run inside the dispatcher; the others are handed whole, arguments unread, to a task
// of their own on the asynchronous runtime.
#pragma once

#include <memory>

#include "framework/command.h"
#include "main/command_bodies.h"

namespace quorin::app {

inline constexpr char kUpdateCancelRefused[] =
    "The update can no longer be cancelled: the installer is taking over.";

// Handles the call when its name is exactly one of the fourteen; false otherwise, and the
// framework rejects the call as not found. Main thread.
bool dispatch_page_command(const std::shared_ptr<const CommandBodies>& bodies,
                           framework::Invoke& call);

// The dispatcher over `bodies` as the framework's invoke handler.
framework::InvokeHandler page_command_handler(std::shared_ptr<const CommandBodies> bodies);

}  // namespace quorin::app
