// Windows form: CreateProcessW without the job of process.cpp, so the child outlives us.
#include "quorin/platform/detached_process.h"

#include <windows.h>

#include <string>

#include "quorin/platform/windows_command_line.h"
#include "wide_text.h"

namespace quorin::platform {
Result<std::int64_t, OsError> start_detached_process(const DetachedCommand& command) {
  const std::string program = path_text(command.program);
  const std::wstring wide_program = to_wide(program);
  std::wstring line = to_wide(windows_command_line(program, command.arguments));
  const std::wstring folder = to_wide(path_text(command.working_folder));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle is inherited and there is no console, so nothing of ours stays open in it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto create = [&](DWORD extra) {
    return CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, FALSE, flags | extra,
                          nullptr, folder.c_str(), &startup, &started);
  };
  // Started from inside a job of somebody else's, the child must break away to outlive us;
  // a job that forbids it refuses, and then the child stays in that job like this process.
  BOOL created = create(CREATE_BREAKAWAY_FROM_JOB);
  if (!created && GetLastError() == ERROR_ACCESS_DENIED) created = create(0);
  if (!created) return unexpected(last_os_error());
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<std::int64_t>(started.dwProcessId);
}

}  // namespace quorin::platform
