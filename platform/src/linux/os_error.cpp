/*
 * Turns errno codes into OsError values that carry the code and its text, and formats them for
 * display. os_error builds each value here, with last_os_error feeding it the current errno.
 */
#include "quorin/platform/os_error.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace quorin::platform {
namespace {

std::string trim_trailing(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string os_error_message(int code) {
  // The C locale's text, whatever the process locale is, so messages are stable.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* text = c_locale != static_cast<locale_t>(nullptr) ? strerror_l(code, c_locale)
                                                                : "Unknown error";
  return trim_trailing(text != nullptr ? std::string(text) : std::string("Unknown error"));
}

// Call this straight after the failing call, before any other can change errno.
OsError last_os_error() { return os_error(errno); }

OsError os_error(int code) { return OsError{code, os_error_message(code)}; }

// Code 2 gives "No such file or directory (os error 2)".
std::string os_error_text(const OsError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace quorin::platform
