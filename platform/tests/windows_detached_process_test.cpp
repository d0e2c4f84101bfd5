// The Windows side of start_detached_process, seen from the test child: its arguments and
// folder arrive, and it runs in no job of ours.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "quorin/platform/detached_process.h"
#include "test_folder.h"
#include "windows_child.h"

namespace quorin::platform {
namespace {

using namespace std::chrono_literals;
using testing::file_appears_within;
using testing::read_texts;
using testing::test_child_program;
using testing::TestFolder;
using testing::utf8_text;

TEST(WindowsStartDetachedProcess, TheChildGetsItsArgumentsAndFolderOutsideAnyJob) {
  TestFolder temp;
  auto started = start_detached_process(
      {test_child_program(), {"arguments", utf8_text(temp / "args"), "--passive"}, temp.path()});
  ASSERT_TRUE(started) << os_error_text(started.error());
  ASSERT_TRUE(file_appears_within(temp / "args", 20s));
  // The file appears before it is filled: wait for the child to end.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(*started));
  if (process != nullptr) {
    BOOL in_job = TRUE;
    if (IsProcessInJob(process, nullptr, &in_job)) {
      EXPECT_FALSE(in_job);
    }
    WaitForSingleObject(process, 20000);
    CloseHandle(process);
  }
  EXPECT_EQ(read_texts(temp / "args"), (std::vector<std::string>{"--passive"}));

  auto folder = start_detached_process(
      {test_child_program(), {"folder", utf8_text(temp / "cwd")}, temp.path()});
  ASSERT_TRUE(folder) << os_error_text(folder.error());
  ASSERT_TRUE(file_appears_within(temp / "cwd", 20s));
  Sleep(500);
  const std::vector<std::string> written = read_texts(temp / "cwd");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(std::filesystem::path(written[0]), temp.path());
}

TEST(WindowsStartDetachedProcess, AMissingProgramIsTheSystemsError) {
  TestFolder temp;
  auto started = start_detached_process({temp / "missing.exe", {"--passive"}, temp.path()});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace quorin::platform

#endif
