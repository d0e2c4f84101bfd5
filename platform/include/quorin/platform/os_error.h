// An error of the operating system: its code and the system's message for it.
#pragma once

#include <string>

namespace quorin::platform {

struct OsError {
  int code = 0;  // errno on Linux, GetLastError() on Windows
  // The system's text for the code, without trailing blanks or line breaks (the whole-file
  // reading's "Not a regular file" of file.h is the one text of our own).
  std::string message;
};

// The system's message for `code` (C locale on Linux, FormatMessageW on Windows), trimmed.
std::string os_error_message(int code);

// The error of the last failed system call on this thread (errno / GetLastError()).
OsError last_os_error();

// The error for an explicit code.
OsError os_error(int code);

// "{message} (os error {code})", the one form every user message carries an OS error in.
std::string os_error_text(const OsError& error);

}  // namespace quorin::platform
