// What the Linux form creates is this user's alone whatever the umask: folders 0700, files and
// lock files 0600. A umask of 0 masks nothing, so the modes asked for are the modes given.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/types.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_modes.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/lock_file.h"
#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::mode_text;
using testing::TestFolder;
using testing::UmaskScope;

// One row of the table: an action and the mode it must leave. `mode` is text such as "0600",
// compared as it stands with what mode_text answers.
struct Maker {
  const char* name;
  // Makes what the case checks inside `folder`; answers the paths whose modes count.
  std::function<std::vector<fs::path>(const fs::path& folder)> make;
  const char* mode;
};

const Maker kMakers[] = {
    {"every folder create_folders makes",
     [](const fs::path& folder) {
       // None of the three folders exists yet, so a mode that is right only for the last one shows
       // at "a" or "a/b".
       EXPECT_TRUE(create_folders(folder / "a" / "b" / "c"));
       return std::vector{folder / "a", folder / "a" / "b", folder / "a" / "b" / "c"};
     },
     "0700"},
    {"a file created for writing",
     [](const fs::path& folder) {
       EXPECT_TRUE(create_for_writing(folder / "file"));
       return std::vector{folder / "file"};
     },
     "0600"},
    {"a whole file written",
     [](const fs::path& folder) {
       EXPECT_TRUE(write_whole_file(folder / "whole", "bytes"));
       return std::vector{folder / "whole"};
     },
     "0600"},
    {"a file's content replaced",
     [](const fs::path& folder) {
       EXPECT_TRUE(replace_file_content(folder / "state.json", folder / "state.json.tmp", "{}"));
       return std::vector{folder / "state.json"};
     },
     "0600"},
    {"a copy of a file others may read",
     [](const fs::path& folder) {
       std::ofstream(folder / "source") << "save";
       // permissions() replaces the mode, so the source is exactly 0644 under either umask. A copy
       // that carried its source's mode over would read 0644 instead of 0600.
       fs::permissions(folder / "source", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
       EXPECT_TRUE(copy_file_content(folder / "source", folder / "copy"));
       return std::vector{folder / "copy"};
     },
     "0600"},
    {"a lock file opened",
     [](const fs::path& folder) {
       // The result is dropped within this statement, so the mode is read after the lock object is
       // gone and the file has to outlast it.
       EXPECT_TRUE(open_lock_file(folder / ".lock"));
       return std::vector{folder / ".lock"};
     },
     "0600"},
    {"a lock file taken",
     [](const fs::path& folder) {
       EXPECT_TRUE(lock_file(folder / "room.lock"));
       return std::vector{folder / "room.lock"};
     },
     "0600"},
};

TEST(OwnerOnlyModes, WhatIsCreatedIsThisUsersAloneWhateverTheUmask) {
  struct Umask {
    mode_t mask;
    const char* text;
  };
  // Under 022 a file asked for with 0666 comes out as 0644, and under 0 as 0666; 0600 passes both
  // unchanged.
  for (const Umask umask : {Umask{022, "022"}, Umask{0, "0"}}) {
    for (const Maker& maker : kMakers) {
      SCOPED_TRACE(std::string(maker.name) + ", umask " + umask.text);
      // A new folder for each run, so no file made under the other umask is found there. Declared
      // before the scope, it is made before the mask changes and removed after the scope ends.
      TestFolder temp;
      const UmaskScope scope(umask.mask);
      for (const fs::path& made : maker.make(temp.path())) {
        EXPECT_EQ(mode_text(made), maker.mode) << made;
      }
    }
  }
}

}  // namespace
}  // namespace quorin::platform
#endif
