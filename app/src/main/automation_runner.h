// Automation mode: one action named on the command line, run without a window against the
// fixture's local service, its outcome written as a JSON report when asked, and exit code 0 on
// success or 1 on failure.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "main/command_line.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// The outcome of one action: its JSON value, or its error text.
using AutomationResult = Result<nlohmann::json, std::string>;

// What set-up produced: the state, or the set-up message that becomes the action's failure.
using SetupOutcome = Result<std::shared_ptr<App>, std::string>;

inline constexpr int kAutomationSucceeded = 0;
inline constexpr int kAutomationFailed = 1;

// The report object: {"ok": true, "result": ...} or {"error": ..., "ok": false}, keys sorted.
nlohmann::json automation_report(const AutomationResult& result);

// Writes the report, pretty-printed with a two-space indent and no final line break, in one
// piece in place of any file at `path`; without a path nothing. The folder is not created and a
// failed write is ignored.
void write_automation_report(const std::optional<std::filesystem::path>& path,
                             const AutomationResult& result);

// Removes the installer folders that no running copy of the application uses, then runs the
// action to its end (blocking jobs are awaited), writes the report and answers the exit code.
// Runs on a task of the asynchronous runtime.
int run_automation_action(const framework::AppHandle& app, SetupOutcome setup,
                          const std::string& action, const CommandLine& command_line);

// Starts the automation task on the asynchronous runtime without waiting for it: it runs the
// action and then asks the framework to exit with the result code.
void automation_task(framework::AppHandle app, SetupOutcome setup, std::string action,
                     CommandLine command_line);

}  // namespace quorin::app
