/*
 * Checks how an exit code becomes text: decimal up to 2147483647, and from 2147483648 on, where
 * bit 31 is set, 0x and eight lowercase hex digits.
 */
#include "quorin/platform/exit_status.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorin::platform {
namespace {

TEST(ExitStatusText, DecimalUnlessTheHighBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit code: 0"},
      {255, "exit code: 255"},
      {2147483647, "exit code: 2147483647"},
      {2147483648U, "exit code: 0x80000000"},
      {3221225477U, "exit code: 0xc0000005"},
      {4294967295U, "exit code: 0xffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status_text(c.code), c.text);
}

}  // namespace
}  // namespace quorin::platform
