// Parts of a test that must run in a process of their own (holding a lock across processes,
// racing another process): the test binary is started again and, instead of its tests, runs one
// action registered by name.
//
//   const bool registered = testing::register_harness_action("hold", [](const std::string& arg) {
//     ...; return 0;
//   });
//   auto child = testing::start_harness("hold", folder.string());
#pragma once

#include <string>
#include <string_view>

#include "quorin/platform/process.h"

namespace quorin::testing {

using HarnessAction = int (*)(const std::string& argument);

// Registers `action` under `name`, at static initialisation. Always true.
bool register_harness_action(const char* name, HarnessAction action);

// Starts this test binary again running the action `name` with `argument`; its exit code is the
// action's. Standard streams are the null device; the environment holds only what the harness
// needs.
Result<platform::Process, platform::OsError> start_harness(std::string_view name,
                                                           std::string_view argument);

}  // namespace quorin::testing
