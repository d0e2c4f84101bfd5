#include "quorin/platform/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "quorin/platform/result.h"

namespace quorin::platform {
namespace {

TEST(OsErrorText, CarriesTheCLocaleMessageAndTheCode) {
  EXPECT_EQ(os_error_text(os_error(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(os_error(EACCES)), "Permission denied (os error 13)");
}

TEST(OsErrorText, LastErrorReadsErrno) {
  errno = ENOSPC;
  EXPECT_EQ(last_os_error().code, ENOSPC);
}

Result<int, std::string> half(int n) {
  if (n % 2 != 0) return unexpected(std::string("odd"));
  return n / 2;
}

Result<int, std::string> quarter(int n) {
  int h = QUORIN_TRY(half(n));
  return QUORIN_TRY(half(h));
}

TEST(ResultType, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd");
}

}  // namespace
}  // namespace quorin::platform
