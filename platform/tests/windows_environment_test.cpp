// This process's environment as Windows keeps it: UTF-16 names and values, and hidden per-drive
// entries that are no variables.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "quorin/platform/environment.h"

namespace quorin::platform {
namespace {

TEST(WindowsProcessEnvironment, GivesEveryVariableInUtf8WithoutTheHiddenDriveEntries) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUORIN_TEXT", L"\u00e9 \U0001F600"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUORIN_EMPTY", L""));
  // What cmd.exe leaves for each drive's current folder.
  ASSERT_TRUE(SetEnvironmentVariableW(L"=C:", L"C:\\"));
  const auto variables = process_environment();
  SetEnvironmentVariableW(L"QUORIN_TEXT", nullptr);
  SetEnvironmentVariableW(L"QUORIN_EMPTY", nullptr);
  SetEnvironmentVariableW(L"=C:", nullptr);

  auto has = [&](const EnvironmentVariable& wanted) {
    return std::find(variables.begin(), variables.end(), wanted) != variables.end();
  };
  EXPECT_TRUE(has({"QUORIN_TEXT", "\xC3\xA9 \xF0\x9F\x98\x80"}));
  EXPECT_TRUE(has({"QUORIN_EMPTY", ""}));
  for (const EnvironmentVariable& variable : variables) {
    EXPECT_FALSE(variable.name.empty()) << "=" << variable.value;
    EXPECT_EQ(variable.name.find('='), std::string::npos) << variable.name;
  }
}

}  // namespace
}  // namespace quorin::platform

#endif  // _WIN32
