/*
 * Copies the environment of the process into pairs of name and value in UTF-8, walking the
 * system's block string by string and freeing it once all is copied.
 */
#include "quorin/platform/environment.h"

#include <windows.h>

#include <cwchar>

namespace quorin::platform {
namespace {

// Without the strict flag a lone surrogate becomes U+FFFD, so the variable is still listed.
std::string to_utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::vector<EnvironmentVariable> process_environment() {
  std::vector<EnvironmentVariable> variables;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  // An empty string ends the block; the added one steps over each entry's NUL.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // The name ends at the first "=" after its first character: "=C:=C:\x" is a hidden entry.
    const wchar_t* equals = std::wcschr(entry + 1, L'=');
    if (entry[0] == L'=' || equals == nullptr) continue;
    variables.push_back({to_utf8(entry, static_cast<size_t>(equals - entry)),
                         to_utf8(equals + 1, std::wcslen(equals + 1))});
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

}  // namespace quorin::platform
