// platform_test_child.exe: what the Windows process and lock tests start, so that they can see
// a child's side of start_process and of lock files. The first argument picks the role:
//   arguments <out>     writes every argument after <out> as the child's parser split them
//   environment <out>   writes the child's environment block, entry by entry, in its order
//   folder <out>        writes the child's current folder
//   handles <out>       writes the types of the three standard handles
//   lock <path>         locks <path>, creates <path>.held, exits once <path>.release exists
//   start <program> <args...> <pid-file>
//                       starts <program> inside the job, writes its process id to <pid-file>,
//                       then waits for <pid-file>.release and exits without ending it
//   exit <code>         ends with the exit code <code> (decimal)
//   sleep               never ends by itself
//   crash               writes through a null pointer (a real access violation)
// Files hold UTF-8 texts, each followed by a NUL byte.
#include <windows.h>
// The system headers below need windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorin/platform/lock_file.h"
#include "quorin/platform/process.h"

namespace {

namespace fs = std::filesystem;
using quorin::platform::ProcessCommand;

constexpr int kUsage = 64;
constexpr int kFailed = 65;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

bool write_texts(const std::wstring& path, const std::vector<std::string>& texts) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  for (const std::string& text : texts) out << text << '\0';
  return static_cast<bool>(out.flush());
}

void wait_for_file(const fs::path& path) {
  std::error_code ignored;
  while (!fs::exists(path, ignored)) Sleep(10);
}

const char* handle_type(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

int run(const std::vector<std::wstring>& args) {
  if (args.size() < 2) return kUsage;
  const std::wstring& role = args[1];
  if (role == L"crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return kFailed;
  }
  if (role == L"sleep") {
    Sleep(INFINITE);
    return kFailed;
  }
  if (args.size() < 3) return kUsage;
  const std::wstring& target = args[2];
  if (role == L"exit") ExitProcess(static_cast<UINT>(std::wcstoul(target.c_str(), nullptr, 10)));
  if (role == L"arguments") {
    std::vector<std::string> texts;
    for (size_t i = 3; i < args.size(); ++i) texts.push_back(utf8(args[i]));
    return write_texts(target, texts) ? 0 : kFailed;
  }
  if (role == L"environment") {
    std::vector<std::string> texts;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      texts.push_back(utf8(entry));
    }
    FreeEnvironmentStringsW(block);
    return write_texts(target, texts) ? 0 : kFailed;
  }
  if (role == L"folder") {
    return write_texts(target, {utf8(fs::current_path().native())}) ? 0 : kFailed;
  }
  if (role == L"handles") {
    // Writing must succeed and go nowhere.
    DWORD written = 0;
    const bool wrote = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr) != 0;
    return write_texts(target, {handle_type(STD_INPUT_HANDLE), handle_type(STD_OUTPUT_HANDLE),
                                handle_type(STD_ERROR_HANDLE), wrote ? "wrote" : "refused"})
               ? 0
               : kFailed;
  }
  if (role == L"lock") {
    const fs::path path(target);
    auto held = quorin::platform::lock_file(path);
    if (!held) return kFailed;
    { std::ofstream(fs::path(path.native() + L".held")); }
    wait_for_file(path.native() + L".release");
    return 0;
  }
  if (role == L"start" && args.size() >= 4) {
    ProcessCommand command;
    command.program = fs::path(target);
    for (size_t i = 3; i + 1 < args.size(); ++i) command.arguments.push_back(utf8(args[i]));
    for (const wchar_t* name : {L"SystemRoot", L"SystemDrive", L"TEMP"}) {
      if (const wchar_t* value = _wgetenv(name))
        command.environment.push_back({utf8(name), utf8(value)});
    }
    auto started = quorin::platform::start_process(command);
    if (!started) return kFailed;
    const std::wstring pid_file = args.back();
    if (!write_texts(pid_file, {std::to_string(started->id())})) return kFailed;
    wait_for_file(pid_file + L".release");
    return 0;  // the started process is left running: the job must end it
  }
  return kUsage;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return kUsage;
  std::vector<std::wstring> args(wide, wide + count);
  LocalFree(wide);
  return run(args);
}
