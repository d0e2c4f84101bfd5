// The Windows side of start_process, seen from real children: the command line each argument
// arrives through, the environment block, the standard handles, the job, and exit codes.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/exit_status.h"
#include "quorin/platform/process.h"
#include "test_folder.h"
#include "windows_child.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::children;
using testing::file_appears_within;
using testing::read_text;
using testing::read_texts;
using testing::test_child;
using testing::TestFolder;
using testing::utf8_text;

// Runs the test child to its end and gives what it wrote to `out`.
std::vector<std::string> child_writes(ProcessCommand command, const fs::path& out) {
  auto started = start_process(command);
  // A failed start is recorded and gives an empty list, so the caller goes on to its own
  // comparison instead of reading a file that no child wrote.
  if (!started) {
    ADD_FAILURE() << os_error_text(started.error());
    return {};
  }
  auto code = started->wait();
  // Not fatal: what the child wrote is still returned and compared, which shows more than the exit
  // code alone.
  EXPECT_TRUE(code && *code == 0) << "the child failed";
  return read_texts(out);
}

TEST(WindowsStartProcess, EveryArgumentArrivesWhole) {
  TestFolder temp;
  // Each one comes back ended by a NUL, so empty texts, tabs and line breaks can be told apart in
  // the output file and the lists compare one to one.
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "with blank",
      "tab\there",
      "new\nline",
      "quote\"inside",
      "\"quoted\"",
      "trailing backslash\\",
      "trailing\\\\",
      "back\\\\slashes\\\"then quote",
      "C:\\Program Files\\Quorin\\player\\quorin-player.exe",
      "--quorin-pack=C:\\Program Files\\Quorin\\packs\\room\\room.pck",
      "--position",
      "-8,0",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",  // é€ and a character outside the BMP
  };
  // The first two tell the child what to do and where to write. It gives back only those after
  // them, which is why the result is compared with `arguments` and not with `given`.
  std::vector<std::string> given = {"arguments", utf8_text(temp / "out")};
  given.insert(given.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(child_writes(test_child(given), temp / "out"), arguments);
}

TEST(WindowsStartProcess, TheChildsEnvironmentIsTheGivenOneSortedWithoutRegardToCase) {
  TestFolder temp;
  // Set in this process and absent from the expected list: the block given to the child replaces
  // ours and is not added to it.
  SetEnvironmentVariableW(L"QUORIN_LAUNCHER_ONLY", L"must not reach the child");
  ProcessCommand command = test_child({"environment", utf8_text(temp / "out")});
  // Added out of order on purpose, behind the two system variables that test_child put in, so the
  // order seen in the child must come from the start itself.
  command.environment.insert(command.environment.end(),
                             {
                                 {"b_second", "2"},
                                 {"A_first", "1"},
                                 {"EMPTY", ""},
                                 {"Path", "C:\\Windows\\System32;C:\\Windows"},
                                 {"c_text", "\xC3\xA9 \xF0\x9F\x98\x80"},
                             });
  std::vector<std::string> seen = child_writes(command, temp / "out");
  // Removed only after the child has run, and before the checks, so that later tests in this
  // process don't see it.
  SetEnvironmentVariableW(L"QUORIN_LAUNCHER_ONLY", nullptr);
  if (testing::running_under_wine()) {
    // rfind from position 0 can match only at the start, so an entry that has WINE further in,
    // such as in its value, stays.
    std::erase_if(seen, [](const std::string& entry) { return entry.rfind("WINE", 0) == 0; });
  }
  // A sort by bytes would put EMPTY, Path and the System entries before b_second, as capitals come
  // first there. Without regard to case, b_second follows A_first and EMPTY follows c_text.
  const std::vector<std::string> expected = {
      "A_first=1",
      "b_second=2",
      "c_text=\xC3\xA9 \xF0\x9F\x98\x80",
      "EMPTY=",
      "Path=C:\\Windows\\System32;C:\\Windows",
      "SystemDrive=" + testing::own_variable(L"SystemDrive"),
      "SystemRoot=" + testing::own_variable(L"SystemRoot"),
  };
  EXPECT_EQ(seen, expected);
}

TEST(WindowsStartProcess, TheChildRunsInTheGivenFolderOrOurs) {
  TestFolder temp;
  fs::create_directory(temp / "work folder");
  ProcessCommand command = test_child({"folder", utf8_text(temp / "out")});
  command.working_folder = temp / "work folder";
  std::vector<std::string> seen = child_writes(command, temp / "out");
  ASSERT_EQ(seen.size(), 1u);
  // The folder is compared as a file system object, since one folder can be spelled in several
  // ways. The text goes through u8string because a path made from a plain string would be read in
  // the system's code page on Windows, not as UTF-8.
  EXPECT_TRUE(
      fs::equivalent(fs::path(std::u8string(seen[0].begin(), seen[0].end())), temp / "work folder"))
      << seen[0];

  // No working folder is set this time, so the child has to start in the current folder of this
  // process.
  seen = child_writes(test_child({"folder", utf8_text(temp / "out")}), temp / "out");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(
      fs::equivalent(fs::path(std::u8string(seen[0].begin(), seen[0].end())), fs::current_path()));
}

TEST(WindowsStartProcess, StandardHandlesAreTheNullDeviceAndNothingElseIsInherited) {
  TestFolder temp;
  // An inheritable handle of ours that no other opener may share: if the child got a copy,
  // opening the file again after we close ours would be refused.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const std::wstring ours = (temp / "ours").native();
  HANDLE leaked = CreateFileW(ours.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leaked, INVALID_HANDLE_VALUE);
  // The child must outlive the second opening below: one that had ended would have closed its copy
  // of the handle, and the test would pass without proving anything.
  auto sleeping = start_process(test_child({"sleep"}));
  // Closed before the start is checked, so a failed start doesn't leave it open, and before the
  // file is opened again, as our own handle would refuse that too.
  CloseHandle(leaked);
  ASSERT_TRUE(sleeping) << os_error_text(sleeping.error());
  HANDLE again = CreateFileW(ours.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the child holds our handle";
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  ASSERT_TRUE(sleeping->terminate());
  (void)sleeping->wait();

  const std::vector<std::string> expected = {"char", "char", "char", "wrote"};
  EXPECT_EQ(child_writes(test_child({"handles", utf8_text(temp / "out")}), temp / "out"), expected);
}

TEST(WindowsStartProcess, RefusedProgramsGiveTheSystemErrorAndLeaveNoChild) {
  // Three ways to be refused: missing.exe is never made, text.exe is a file that is no program,
  // and folder.exe is a folder with a program's name.
  TestFolder temp;
  std::ofstream(temp / "text.exe", std::ios::binary) << "just some words\n";
  fs::create_directory(temp / "folder.exe");
  struct Case {
    const char* name;
    DWORD code;
    DWORD wine_code;  // where Wine answers otherwise
  };
  const Case cases[] = {
      {"missing.exe", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"text.exe", ERROR_BAD_EXE_FORMAT, ERROR_BAD_EXE_FORMAT},
      {"folder.exe", ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE},
  };
  const bool wine = testing::running_under_wine();
  // The ids are compared as sets before and after, so children that were already there don't
  // disturb the check, while one left by a refused start would show up as a new id.
  const auto before = children();
  for (const Case& c : cases) {
    const int code = static_cast<int>(wine ? c.wine_code : c.code);
    ProcessCommand command;
    command.program = temp / c.name;
    auto started = start_process(command);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().code, code) << os_error_text(started.error());
    // The text must be just what the code alone gives, with nothing added about the program or the
    // step that failed.
    EXPECT_EQ(os_error_text(started.error()), os_error_text(os_error(code)));
  }
  EXPECT_EQ(children(), before);
}

TEST(WindowsStartProcess, AMissingWorkingFolderIsAnError) {
  TestFolder temp;
  // The program exists and would exit with 0, so the absent folder is the one reason for the start
  // to fail.
  ProcessCommand command = test_child({"exit", "0"});
  command.working_folder = temp / "absent";
  auto started = start_process(command);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_DIRECTORY) << os_error_text(started.error());
}

TEST(WindowsProcess, ExitCodesAreTheChildsOwnAndAnAccessViolationIsItsExceptionCode) {
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t code;
    const char* text;
  };
  // 259 is also STILL_ACTIVE, the value GetExitCodeProcess gives for a running process, so a child
  // that really exits with it must still count as ended. The text stays decimal for it and turns
  // to hexadecimal for the exception code.
  const Case cases[] = {
      {{"exit", "0"}, 0, "exit code: 0"},
      {{"exit", "3"}, 3, "exit code: 3"},
      {{"exit", "259"}, 259, "exit code: 259"},
      {{"crash"}, 0xC0000005u, "exit code: 0xc0000005"},
  };
  for (const Case& c : cases) {
    auto started = start_process(test_child(c.arguments));
    ASSERT_TRUE(started) << os_error_text(started.error());
    auto code = started->wait();
    ASSERT_TRUE(code) << c.arguments[0];
    EXPECT_EQ(*code, c.code) << c.arguments[0];
    EXPECT_EQ(exit_status_text(*code), c.text);
    // Asked after wait() has returned: the process can still be queried then and gives the same
    // code again.
    EXPECT_EQ(*started->exit_code_now(), std::optional<std::uint32_t>(c.code));
  }
}

TEST(WindowsProcess, OneHandleServesAWaiterAndACloserAtOnce) {
  auto started = start_process(test_child({"sleep"}));
  ASSERT_TRUE(started);
  const Process& child = *started;
  // The outer result says that the question could be answered, the empty optional inside it that
  // the child is still running.
  EXPECT_EQ(*child.exit_code_now(), std::nullopt);
  std::optional<std::uint32_t> seen_by_watcher;
  // A failed wait becomes 0, which differs from the 1 expected below and so can't pass for the
  // code of an ended child.
  std::thread watcher([&] { seen_by_watcher = child.wait().value_or(0); });
  // Gives the watcher time to be inside wait(), so that terminate() runs while another thread
  // waits on the same Process.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(child.terminate());
  watcher.join();
  // Read only after the join, which makes the watcher's write visible here without a lock. The 1
  // is the exit code that terminate() gives the child.
  EXPECT_EQ(seen_by_watcher, 1u);
  EXPECT_EQ(*child.wait(), 1u);
  EXPECT_TRUE(child.terminate()) << "ending an ended child is no error";
  EXPECT_EQ(*child.exit_code_now(), std::optional<std::uint32_t>(1u));
}

// A pack file for the stand-in: a 20-byte header, then the run's behaviour as JSON.
void write_stand_in_pack(const fs::path& path, const std::string& behaviour) {
  std::string header = "GDPC";
  // Pads the four letters with 16 NULs, so the JSON starts at byte 20.
  header.resize(20, '\0');
  std::ofstream(path, std::ios::binary) << header << behaviour;
}

// The stand-in's run in `folder`: the player's command line with its paths in a folder with
// blanks, and the player's environment.
ProcessCommand stand_in_run(const fs::path& folder) {
  ProcessCommand command;
  command.program = testing::stand_in_player();
  command.arguments = {"--headless",
                       "--log-file",
                       utf8_text(folder / "player.log"),
                       "--",
                       "--quorin-pack=" + utf8_text(folder / "room.pck"),
                       "--quorin-status=" + utf8_text(folder / "status.json"),
                       "--quorin-save=" + utf8_text(folder / "save"),
                       "--quorin-autoplay=0.5"};
  command.environment = testing::system_environment();
  // With SystemRoot at C:\Windows this gives C:\Windows\System32;C:\Windows. The child gets no
  // other PATH, as its environment holds only what is listed here.
  command.environment.push_back({"PATH", testing::own_variable(L"SystemRoot") + "\\System32;" +
                                             testing::own_variable(L"SystemRoot")});
  command.working_folder = folder;
  return command;
}

bool in_a_job(const Process& process) {
  // Wine wants the full query right here, where Windows takes the limited one too.
  HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(process.id()));
  if (handle == nullptr) return false;
  BOOL in_job = FALSE;
  // Without a job handle the question is whether the process is in any job at all.
  const bool asked = IsProcessInJob(handle, nullptr, &in_job) != 0;
  CloseHandle(handle);
  // A question that failed counts as no job, as does a process that couldn't be opened, so the
  // test that expects a job fails instead of passing unasked.
  return asked && in_job;
}

TEST(WindowsStandIn, RunsInsideTheJobWithItsPathsWhole) {
  ASSERT_TRUE(fs::exists(testing::stand_in_player())) << testing::stand_in_player().string();
  TestFolder temp;
  // The blank in this folder's name reaches the pack, status, save and log paths, each of which
  // would be split in two if the command line didn't quote it.
  const fs::path folder = temp / "Program Files" / "check";
  fs::create_directories(folder / "save");
  write_stand_in_pack(folder / "room.pck", "{\"playMs\": 300}");
  auto started = start_process(stand_in_run(folder));
  ASSERT_TRUE(started) << os_error_text(started.error());
  // Asked before wait(), while the run is expected to be still going.
  EXPECT_TRUE(in_a_job(*started));
  auto code = started->wait();
  ASSERT_TRUE(code);
  // The player's own log is the message, since the exit code alone wouldn't tell why the run
  // failed.
  EXPECT_EQ(*code, 0u) << read_text(folder / "player.log");
  EXPECT_NE(read_text(folder / "status.json").find("\"exited\""), std::string::npos)
      << read_text(folder / "status.json");
  EXPECT_TRUE(fs::exists(folder / "save" / "save.json"));
}

// The test child starts a stand-in that never ends and then exits itself: closing the child's
// last job handle must end the stand-in.
TEST(WindowsStandIn, EndsWhenTheProcessThatStartedItEnds) {
  ASSERT_TRUE(fs::exists(testing::stand_in_player())) << testing::stand_in_player().string();
  TestFolder temp;
  const fs::path folder = temp / "run";
  fs::create_directories(folder / "save");
  write_stand_in_pack(folder / "room.pck", "{\"stop\": \"hang\"}");
  ProcessCommand run = stand_in_run(folder);
  // The child gets the program to start, that program's arguments, and last the file for the
  // process id. Only these are taken from `run`: its environment and working folder are not passed
  // on.
  std::vector<std::string> arguments = {"start", utf8_text(run.program)};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  arguments.push_back(utf8_text(temp / "pid"));
  auto launcher = start_process(test_child(arguments));
  ASSERT_TRUE(launcher) << os_error_text(launcher.error());
  ASSERT_TRUE(file_appears_within(temp / "pid", 20s));
  ASSERT_TRUE(file_appears_within(folder / "status.json", 20s)) << "the stand-in never started";

  const std::vector<std::string> pid = read_texts(temp / "pid");
  ASSERT_EQ(pid.size(), 1u);
  HANDLE stand_in = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid[0])));
  ASSERT_NE(stand_in, nullptr);
  EXPECT_EQ(WaitForSingleObject(stand_in, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";

  std::ofstream(temp / "pid.release").close();
  EXPECT_EQ(*launcher->wait(), 0u);
  EXPECT_EQ(WaitForSingleObject(stand_in, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the stand-in outlived the process that started it";
  CloseHandle(stand_in);
}

class WindowsProcessDeathTest : public ::testing::Test {
 protected:
  // Each death test runs in a fresh copy of the test binary, so the job is made anew there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The forced failure stays in the process that the death test starts, so it can't reach the other
// tests' starts.
TEST_F(WindowsProcessDeathTest, AFailedJobFailsEveryStartWithTheSameErrorAndLeavesNoChild) {
  // The third start names a program in a folder that doesn't exist and must give that error, not
  // the job's, so a bad program is still reported as such when the job has failed. Here children()
  // can be required to be empty, without a set taken before, because this process has started
  // nothing else. The exit code and the text on stderr both have to match.
  EXPECT_EXIT(
      {
        fail_job_creation_for_testing(os_error(ERROR_NOT_ENOUGH_MEMORY));
        const auto first = start_process(test_child({"sleep"}));
        const auto second = start_process(test_child({"sleep"}));
        ProcessCommand missing;
        missing.program = "C:\\nonexistent\\program.exe";
        const auto third = start_process(missing);
        const bool as_expected = !first && !second && !third &&
                                 first.error().code == static_cast<int>(ERROR_NOT_ENOUGH_MEMORY) &&
                                 os_error_text(second.error()) == os_error_text(first.error()) &&
                                 third.error().code == static_cast<int>(ERROR_PATH_NOT_FOUND) &&
                                 children().empty();
        std::fprintf(stderr, as_expected ? "as expected\n" : "unexpected\n");
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
}

}  // namespace
}  // namespace quorin::platform

#endif  // _WIN32
