/*
 * Checks the quoting of single arguments and the building of a whole command line by comparing
 * strings alone, without starting a process.
 */
#include "quorin/platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace quorin::platform {
namespace {

TEST(QuoteWindowsArgument, QuotesOnlyWhatTheParserWouldSplitAndEscapesQuotes) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"--headless", "--headless"},
      {"", "\"\""},
      {"C:\\data\\save", "C:\\data\\save"},
      {"--quorin-pack=C:\\Program Files\\Quorin\\room.pck",
       "\"--quorin-pack=C:\\Program Files\\Quorin\\room.pck\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\two\\\\ end\\\\", "\"C:\\two\\\\ end\\\\\\\\\""},
      {"no\\trailing\\quote\\", "no\\trailing\\quote\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, QuotesTheProgramAndJoinsTheArgumentsWithBlanks) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\Quorin\\player\\quorin-player.exe",
                                 {"--headless", "--", "--quorin-save=D:\\my data\\save"}),
            "\"C:\\Program Files\\Quorin\\player\\quorin-player.exe\" --headless -- "
            "\"--quorin-save=D:\\my data\\save\"");
  // The program is quoted even without a blank in it, and no blank trails when there are no
  // arguments.
  EXPECT_EQ(windows_command_line("p.exe", {}), "\"p.exe\"");
}

}  // namespace
}  // namespace quorin::platform
