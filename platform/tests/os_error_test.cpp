/*
 * Checks how system error codes become text and how a result type passes errors up. The text is
 * the system's message followed by the code in brackets, compared with the system's own wording on
 * Windows and with fixed C-locale strings elsewhere. The last-error tests set the thread's error
 * value and read it back at once, since a call in between could change it.
 */
#include "quorin/platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "quorin/platform/result.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorin::platform {
namespace {

#ifdef _WIN32

// FormatMessageW's own text, untrimmed: Wine words it differently from Windows, so the
// expected messages come from the system at run time.
std::string raw_system_text(DWORD code) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, 512, nullptr);
  std::string text;
  for (DWORD i = 0; i < length; ++i) {
    // An empty return makes the caller's assertion fail, so a system with non-ASCII messages stops
    // the test there.
    if (buffer[i] > 0x7f) return {};  // the tables below hold English, ASCII texts
    text.push_back(static_cast<char>(buffer[i]));
  }
  return text;
}

TEST(OsErrorText, CarriesTheSystemMessageTrimmedAndTheCode) {
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION,
                         ERROR_ALREADY_EXISTS};
  for (DWORD code : codes) {
    SCOPED_TRACE(code);
    std::string raw = raw_system_text(code);
    ASSERT_FALSE(raw.empty());
    ASSERT_TRUE(raw.back() == '\n' || raw.back() == ' ') << "the system's text ends in a break";
    // For "Access is denied." plus a line break of two characters, the last kept index is 16, so
    // 17 characters remain.
    std::string trimmed = raw.substr(0, raw.find_last_not_of(" \t\r\n") + 1);
    EXPECT_EQ(os_error_message(static_cast<int>(code)), trimmed);
    EXPECT_EQ(os_error_text(os_error(static_cast<int>(code))),
              trimmed + " (os error " + std::to_string(code) + ")");
  }
}

TEST(OsErrorText, LastErrorReadsGetLastError) {
  SetLastError(ERROR_DISK_FULL);
  OsError error = last_os_error();
  EXPECT_EQ(error.code, 112);
  EXPECT_FALSE(error.message.empty());
}

#else

TEST(OsErrorText, CarriesTheCLocaleMessageAndTheCode) {
  EXPECT_EQ(os_error_text(os_error(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(os_error(EACCES)), "Permission denied (os error 13)");
}

TEST(OsErrorText, LastErrorReadsErrno) {
  errno = ENOSPC;
  EXPECT_EQ(last_os_error().code, ENOSPC);
}

#endif

// Negative odd numbers fail too, as their remainder is -1 and not 0.
Result<int, std::string> half(int n) {
  if (n % 2 != 0) return unexpected(std::string("odd"));
  return n / 2;
}

Result<int, std::string> quarter(int n) {
  // The macro yields the value on success and otherwise returns the error from this function, so
  // the second halving is skipped.
  int h = QUORIN_TRY(half(n));
  return QUORIN_TRY(half(h));
}

TEST(ResultType, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, which is odd, so the error comes from the second call; 8 goes through 4 to 2.
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd");
}

}  // namespace
}  // namespace quorin::platform
