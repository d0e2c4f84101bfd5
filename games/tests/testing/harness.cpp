/*
 * Runs one registered function in a fresh process of the same test binary. start_harness() hands
 * over the action's name and argument in two environment variables. In the new process SetUp()
 * finds the name, runs the action and exits; where the name is unset it returns and the tests run
 * as usual.
 */
#include "testing/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace quorin::testing {
namespace {

constexpr const char* kActionVariable = "QUORIN_TEST_HARNESS_ACTION";
constexpr const char* kArgumentVariable = "QUORIN_TEST_HARNESS_ARGUMENT";

std::map<std::string, HarnessAction>& actions() {
  // A function-local static is built on first use, so registrations from static initialisers work
  // in any order.
  static std::map<std::string, HarnessAction> registered;
  return registered;
}

// Runs the requested action before any test, once every static initialiser (and with it every
// registration) has run, and ends the process with its code.
class HarnessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv(kActionVariable);
    if (name == nullptr) return;
    const char* argument = std::getenv(kArgumentVariable);
    const auto found = actions().find(name);
    // An unregistered name exits with 125, and an unset argument becomes empty text.
    std::_Exit(found == actions().end() ? 125 : found->second(argument != nullptr ? argument : ""));
  }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

}  // namespace

bool register_harness_action(const char* name, HarnessAction action) {
  actions()[name] = action;
  return true;
}

Result<platform::Process, platform::OsError> start_harness(std::string_view name,
                                                           std::string_view argument) {
  platform::ProcessCommand command;
  // Resolved here, since /proc/self means whichever process reads it.
  command.program = std::filesystem::read_symlink("/proc/self/exe");
  command.environment = {{kActionVariable, std::string(name)},
                         {kArgumentVariable, std::string(argument)}};
  return platform::start_process(command);
}

}  // namespace quorin::testing
