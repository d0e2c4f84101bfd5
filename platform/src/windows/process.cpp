// Windows form of the kill-on-close job: one job object for the whole process, made by the first
// start and never closed; when the process ends the system closes it and ends every child.
#include "quorin/platform/process.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorin/platform/windows_command_line.h"
#include "wide_text.h"

namespace quorin::platform {

// Owns both handles, which ~Process closes. The mutex is mutable because the const methods lock
// it.
struct Process::State {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD id = 0;
  mutable std::mutex mutex;
  std::optional<std::uint32_t> exit_code;  // guarded by mutex; read from the system once
};

namespace {

// "NAME=value\0" entries sorted by name without regard to case, then one more "\0".
std::wstring environment_block(const std::vector<EnvironmentVariable>& environment) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const EnvironmentVariable& variable : environment) {
    entries.emplace_back(to_wide(variable.name), to_wide(variable.value));
  }
  // Names equal but for case keep the order they were given in, since the sort is stable.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()),
                                b.first.c_str(), static_cast<int>(b.first.size()),
                                TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // The loop ended no entry here, so an empty block needs this extra terminator to have two. With
  // the one entry A=1 the block is "A=1\0\0".
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A null handle means that creation failed and error says why.
struct Job {
  HANDLE handle = nullptr;
  DWORD error = 0;
};

std::mutex forced_failure_mutex;
std::optional<OsError> forced_failure;  // guarded by forced_failure_mutex

// The job, made by the first start in the process: its handle or the error code of its
// creation, kept for the life of the process. A failed creation is not tried again.
const Job& job() {
  // Threads that start processes at the same moment wait here for one outcome, which nothing
  // changes afterwards, so it can be read without a lock.
  static std::once_flag once;
  static Job outcome;
  std::call_once(once, [] {
    {
      std::lock_guard lock(forced_failure_mutex);
      if (forced_failure) {
        outcome.error = static_cast<DWORD>(forced_failure->code);
        return;
      }
    }
    HANDLE handle = CreateJobObjectW(nullptr, nullptr);
    if (handle == nullptr) {
      outcome.error = GetLastError();
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      outcome.error = GetLastError();
      CloseHandle(handle);
      return;
    }
    outcome.handle = handle;
  });
  return outcome;
}

// TerminateProcess only begins the ending. The wait makes sure the child is gone before
// start_process reports its failure.
void end_and_close(const PROCESS_INFORMATION& started) {
  TerminateProcess(started.hProcess, 1);
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

}  // namespace

// Takes effect only before the first start in the process, because job() reads it once, inside
// call_once.
void fail_job_creation_for_testing(OsError error) {
  std::lock_guard lock(forced_failure_mutex);
  forced_failure = std::move(error);
}

// Starts the child with its standard streams on the null device, then puts it into the job. A
// child that cannot join the job is ended and reported as a failed start, so no Process is
// returned for a child that could outlive this one.
Result<Process, OsError> start_process(const ProcessCommand& command) {
  const std::string program = path_text(command.program);
  const std::wstring wide_program = to_wide(program);
  // Not const: CreateProcessW may write into the command line buffer it is given.
  std::wstring line = to_wide(windows_command_line(program, command.arguments));
  std::wstring environment = environment_block(command.environment);
  std::optional<std::wstring> folder;
  if (command.working_folder) folder = to_wide(path_text(*command.working_folder));

  // Handles named in the attribute list must themselves be inheritable, hence TRUE.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return unexpected(last_os_error());

  // The null device is the one handle the child inherits: without the list, every inheritable
  // handle of this process (another thread's pipe, say) would reach the player too.
  SIZE_T list_size = 0;
  // Fails by design and leaves the bytes needed for one attribute in list_size.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  // The attribute list keeps a pointer to this array, not a copy, so the array has to live until
  // the list is deleted.
  HANDLE inherited[] = {null_device};
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    const OsError error = last_os_error();
    CloseHandle(null_device);
    return unexpected(error);
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    const OsError error = last_os_error();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(null_device);
    return unexpected(error);
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; it tells the
  // system that lpAttributeList is there.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = null_device;
  startup.StartupInfo.hStdError = null_device;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  // Handle inheritance has to be on for the handle list to work; the list then narrows it to the
  // null device. CREATE_UNICODE_ENVIRONMENT is needed because the block holds wide characters.
  const BOOL created = CreateProcessW(
      wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
      folder ? folder->c_str() : nullptr, &startup.StartupInfo, &started);
  // Saved before the two cleanup calls, which may change it. It has meaning only when created is
  // false.
  const DWORD create_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(null_device);
  if (!created) return unexpected(os_error(static_cast<int>(create_error)));

  const Job& player_job = job();
  if (player_job.handle == nullptr) {
    end_and_close(started);
    return unexpected(os_error(static_cast<int>(player_job.error)));
  }
  if (!AssignProcessToJobObject(player_job.handle, started.hProcess)) {
    const DWORD assign_error = GetLastError();
    end_and_close(started);
    return unexpected(os_error(static_cast<int>(assign_error)));
  }

  // From here on the handles belong to State, and ~Process closes them.
  auto state = std::make_unique<Process::State>();
  state->process = started.hProcess;
  state->thread = started.hThread;
  state->id = started.dwProcessId;
  return Process(std::move(state));
}

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

// Closing the handles does not end the child: it runs on until it exits, is terminated or the job
// closes. A moved-from Process has no state and nothing to close.
Process::~Process() {
  if (!state_) return;
  CloseHandle(state_->thread);
  CloseHandle(state_->process);
}

// The system does not give this id to another process while the handle in state_ is open.
std::int64_t Process::id() const { return state_->id; }

// Never blocks on the child: an empty optional means it is still running. Once read, the code is
// answered from State.
Result<std::optional<std::uint32_t>, OsError> Process::exit_code_now() const {
  std::lock_guard lock(state_->mutex);
  if (state_->exit_code) return state_->exit_code;
  // The handle is asked first because GetExitCodeProcess reports 259 (STILL_ACTIVE) for a running
  // process, which a finished one may also return.
  const DWORD waited = WaitForSingleObject(state_->process, 0);
  if (waited == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
  if (waited != WAIT_OBJECT_0) return unexpected(last_os_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process, &code)) return unexpected(last_os_error());
  state_->exit_code = code;
  return state_->exit_code;
}

// Waits without holding the mutex, so other threads can still call terminate() or exit_code_now()
// on a running child. The code is then read through exit_code_now(), which caches it.
Result<std::uint32_t, OsError> Process::wait() const {
  if (WaitForSingleObject(state_->process, INFINITE) == WAIT_FAILED) {
    return unexpected(last_os_error());
  }
  std::optional<std::uint32_t> code = QUORIN_TRY(exit_code_now());
  return code.value_or(0);
}

// Asks for the end and returns without waiting for it; wait() tells when the child is gone. A
// child ended this way has exit code 1.
Result<void, OsError> Process::terminate() const {
  std::lock_guard lock(state_->mutex);
  // A known exit code means the child has already ended.
  if (state_->exit_code) return {};
  if (!TerminateProcess(state_->process, 1)) {
    const DWORD error = GetLastError();
    // An ended process refuses with access denied; that is not a failure to end it.
    if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
    return unexpected(os_error(static_cast<int>(error)));
  }
  return {};
}

}  // namespace quorin::platform
