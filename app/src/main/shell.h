// The shell's entry points that start-up hands to the framework.
#pragma once

#include "framework/app_handle.h"
#include "framework/command.h"
#include "framework/run_event.h"
#include "main/command_line.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// The handler of every command the page invokes; main thread.
bool dispatch_app_command(framework::Invoke& call);

// The setup hook: runs once on the main thread when the event loop is ready.
Result<void, std::string> setup_app(const framework::AppHandle& app, CommandLine command_line);

// The run-event handler given to the run call; main thread.
void on_run_event(const framework::AppHandle& app, framework::RunEvent& event);

}  // namespace quorin::app
