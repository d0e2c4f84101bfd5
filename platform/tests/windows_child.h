// Helpers of the Windows tests that start children: the test child (windows_test_child.cpp),
// the stand-in player, and reading what a child wrote.
#pragma once

#include <windows.h>
// The system headers below need windows.h first.
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/process.h"
#include "test_folder.h"

namespace quorin::platform::testing {

inline std::filesystem::path this_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path);
}

// platform_test_child.exe, built beside the test binary.
inline std::filesystem::path test_child_program() {
  return this_program().parent_path() / "platform_test_child.exe";
}

// The stand-in player, staged where the application looks for its player.
inline std::filesystem::path stand_in_player() {
  return this_program().parent_path().parent_path() / "app" / "player" / "quorin-player.exe";
}

inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string own_variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value == nullptr ? std::string() : utf8_text(std::filesystem::path(value));
}

// What every child needs to run at all: the system folder's variables.
inline std::vector<EnvironmentVariable> system_environment() {
  return {{"SystemDrive", own_variable(L"SystemDrive")},
          {"SystemRoot", own_variable(L"SystemRoot")}};
}

inline ProcessCommand test_child(std::vector<std::string> arguments) {
  ProcessCommand command;
  command.program = test_child_program();
  command.arguments = std::move(arguments);
  command.environment = system_environment();
  return command;
}

// Wine adds variables of its own (WINE...) to every environment block.
inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The NUL-terminated texts a child wrote.
inline std::vector<std::string> read_texts(const std::filesystem::path& path) {
  const std::string bytes = read_text(path);
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    texts.push_back(bytes.substr(start, end - start));
  }
  return texts;
}

inline bool file_appears_within(const std::filesystem::path& path,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ignored;
  while (!std::filesystem::exists(path, ignored)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The ids of the running processes whose parent is this process.
inline std::set<DWORD> children() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) ids.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

}  // namespace quorin::platform::testing
