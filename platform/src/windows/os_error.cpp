/*
 * Pairs a Win32 error code with the system's own wording for it, as UTF-8. GetLastError feeds
 * os_error, which looks the message up, and os_error_text puts both into one line. Later Win32
 * calls may overwrite the last error, so a caller that cleans up first saves the code and passes
 * it to os_error.
 */
#include "quorin/platform/os_error.h"

#include <windows.h>

#include <string>

namespace quorin::platform {
namespace {

std::string to_utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  // This call just measures. With an explicit length no terminator is counted or written.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string os_error_message(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length == 0 ? std::string("Unknown error")
                                 : to_utf8(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, which would split the line os_error_text builds.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

OsError last_os_error() { return os_error(static_cast<int>(GetLastError())); }

OsError os_error(int code) { return OsError{code, os_error_message(code)}; }

std::string os_error_text(const OsError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace quorin::platform
