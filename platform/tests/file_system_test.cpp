/*
 * Runs the folder, rename, removal, listing and copy calls on real files, with a fresh TestFolder
 * for each test or case, and then the two callbacks around file steps. Starting content mostly
 * comes from put and results are read back with read_text and std::filesystem, so the calls under
 * test seldom vouch for themselves. The step hook and the step check are set for the whole process
 * and capture nothing here; they reach their tests through the globals steps_seen and
 * refused_step, which must be set before the calls that use them.
 */
#include "quorin/platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "file_step_check_scope.h"
#include "quorin/platform/file.h"
#include "test_folder.h"

#if defined(_WIN32)
#include <windows.h>

#include "windows_child.h"
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;

// Makes the parents first because an output stream creates a file but no folders. The temporary
// stream closes at the end of its statement, so the bytes can be read by path as soon as this
// returns.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CreateFolders, CreatesEveryMissingParentAndAcceptsAnExistingFolder) {
  TestFolder temp;
  fs::path deep = temp / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Making a folder that is already there counts as success, for the deepest folder and for one
  // that was only made as a parent.
  EXPECT_TRUE(create_folders(deep));
  EXPECT_TRUE(create_folders(temp / "a"));
}

TEST(CreateFolders, FailsUnderAPlainFileAndOverAPlainFile) {
  TestFolder temp;
  put(temp / "file", "x");
  // The plain file stands two levels above the folder asked for, so the error has to come from the
  // middle of the path and not from its last name.
  auto under = create_folders(temp / "file" / "packs" / "room");
  ASSERT_FALSE(under);
  // Linux's mkdir answers EEXIST for a folder and for a plain file alike. Only the folder may be
  // turned into success; a file at the path has to stay an error.
  auto over = create_folders(temp / "file");
  ASSERT_FALSE(over);
#if !defined(_WIN32)
  EXPECT_EQ(os_error_text(under.error()), "Not a directory (os error 20)");
  EXPECT_EQ(over.error().code, EEXIST);
#else
  EXPECT_EQ(over.error().code, ERROR_ALREADY_EXISTS) << os_error_text(over.error());
#endif
  EXPECT_EQ(read_text(temp / "file"), "x");
}

TEST(RenameReplacing, ReplacesTheTarget) {
  TestFolder temp;
  put(temp / "new", "new");
  put(temp / "old", "old");
  ASSERT_TRUE(rename_replacing(temp / "new", temp / "old"));
  EXPECT_EQ(read_text(temp / "old"), "new");
  EXPECT_FALSE(fs::exists(temp / "new"));
  // The source went away with the first rename, so the same call now fails, although its target
  // exists.
  EXPECT_FALSE(rename_replacing(temp / "new", temp / "old"));
}

// Readers share deletion, so a state file that one of our readers holds open can still be
// replaced (Windows refuses the rename otherwise).
TEST(RenameReplacing, IsNotRefusedWhileOurReaderHoldsTheTarget) {
#if defined(_WIN32)
  // Wine 8 has neither the POSIX rename nor a classic one over an open file.
  if (testing::running_under_wine()) GTEST_SKIP() << "Wine refuses to replace an open file";
#endif
  TestFolder temp;
  put(temp / "state.json", "old");
  put(temp / "state.json.tmp", "new");
  auto reader = open_for_reading(temp / "state.json");
  ASSERT_TRUE(reader);
  auto renamed = rename_replacing(temp / "state.json.tmp", temp / "state.json");
  ASSERT_TRUE(renamed) << os_error_text(renamed.error());
  char byte = 0;
  // The reader was opened before the rename and still sees "old", hence 'o'; the path opened
  // afresh below gives "new".
  EXPECT_EQ(*reader->read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'o') << "the reader keeps the file it opened";
  (void)reader->close();
  EXPECT_EQ(read_text(temp / "state.json"), "new");
}

TEST(RenameNoReplace, RefusesAnExistingTargetAndLeavesBothAsTheyWere) {
  TestFolder temp;
  put(temp / "a", "a");
  put(temp / "b", "b");
  auto refused = rename_no_replace(temp / "a", temp / "b");
  ASSERT_FALSE(refused);
#if !defined(_WIN32)
  EXPECT_EQ(os_error_text(refused.error()), "File exists (os error 17)");
#else
  EXPECT_EQ(os_error_text(refused.error()), os_error_text(os_error(ERROR_ALREADY_EXISTS)));
#endif
  EXPECT_EQ(read_text(temp / "a"), "a");
  EXPECT_EQ(read_text(temp / "b"), "b");

  // The refusal used nothing up: the same source still moves once the target name is free.
  ASSERT_TRUE(rename_no_replace(temp / "a", temp / "c"));
  EXPECT_EQ(read_text(temp / "c"), "a");
  EXPECT_FALSE(fs::exists(temp / "a"));
}

TEST(RenameNoReplace, MovesAFolderWithItsContent) {
  TestFolder temp;
  put(temp / "stage" / "pack.pck", "bytes");
  // The parent of the target has to exist before the rename, while "7" itself must not, or the
  // move would be refused.
  ASSERT_TRUE(create_folders(temp / "versions"));
  ASSERT_TRUE(rename_no_replace(temp / "stage", temp / "versions" / "7"));
  EXPECT_EQ(read_text(temp / "versions" / "7" / "pack.pck"), "bytes");
  // The new name is an entry of "versions", so that is the folder to flush, not the one that
  // moved.
  EXPECT_TRUE(flush_folder(temp / "versions"));
}

TEST(FlushFolder, FailsForAMissingFolder) {
  TestFolder temp;
  EXPECT_FALSE(flush_folder(temp / "missing"));
}

TEST(RemoveTree, RemovesANestedTreeAndTreatsAMissingPathAsRemoved) {
  TestFolder temp;
  put(temp / "tree" / "a" / "b" / "file", "x");
  put(temp / "tree" / "top", "y");
  // An empty folder beside the nested ones, so that removal can't depend on finding a file inside.
  ASSERT_TRUE(create_folders(temp / "tree" / "empty"));
  ASSERT_TRUE(remove_tree(temp / "tree"));
  EXPECT_FALSE(fs::exists(temp / "tree"));
  EXPECT_TRUE(remove_tree(temp / "tree"));
}

TEST(RemoveTree, KeepsOrRemovesAPlainFileAsTheCallerSays) {
  TestFolder temp;
  put(temp / "plain", "x");
  // With PlainFile::keep a plain file is an error and not a silent success, so a caller learns
  // that something still stands at the path.
  auto kept = remove_tree(temp / "plain", PlainFile::keep);
  ASSERT_FALSE(kept);
#if !defined(_WIN32)
  EXPECT_EQ(kept.error().code, ENOTDIR);
#endif
  EXPECT_EQ(read_text(temp / "plain"), "x");
  ASSERT_TRUE(remove_tree(temp / "plain", PlainFile::remove));
  EXPECT_FALSE(fs::exists(temp / "plain"));
}

#if !defined(_WIN32)
TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
  TestFolder temp;
  put(temp / "outside" / "keep.txt", "keep");
  ASSERT_TRUE(create_folders(temp / "tree" / "inner"));
  // One link to a folder deep in the tree, one to a file, and one that is itself the path to
  // remove. Following any of them would reach "outside", whose file is checked at the end.
  fs::create_directory_symlink(temp / "outside", temp / "tree" / "inner" / "link");
  fs::create_symlink(temp / "outside" / "keep.txt", temp / "tree" / "file-link");
  fs::create_directory_symlink(temp / "outside", temp / "top-link");

  ASSERT_TRUE(remove_tree(temp / "tree", PlainFile::keep));
  EXPECT_FALSE(fs::exists(temp / "tree"));
  // A link at the top is removed itself, also where plain files are kept.
  ASSERT_TRUE(remove_tree(temp / "top-link", PlainFile::keep));
  EXPECT_FALSE(fs::is_symlink(temp / "top-link"));
  EXPECT_EQ(read_text(temp / "outside" / "keep.txt"), "keep");
}
#endif

TEST(ListFolder, GivesEveryEntryWithoutDotsAndFailsForAMissingFolder) {
  TestFolder temp;
  put(temp / "f" / "one", "1");
  ASSERT_TRUE(create_folders(temp / "f" / "two"));
  auto listed = list_folder(temp / "f");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const FolderEntry& entry : *listed) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.path, temp / "f" / entry.name);
  }
  // A folder's entries come in no promised order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(list_folder(temp / "missing"));
}

TEST(CopyFile, CopiesTheWholeContentOverALongerTarget) {
  TestFolder temp;
  // The old target is 100,000 bytes longer, so a copy that didn't cut it would leave a tail of
  // 'z'. The single 'b' at 150,000 makes a piece that is lost or written at the wrong place show
  // up among equal bytes.
  std::string content(200'000, 'a');
  content[150'000] = 'b';
  put(temp / "from", content);
  put(temp / "to", std::string(300'000, 'z'));
  ASSERT_TRUE(copy_file_content(temp / "from", temp / "to"));
  EXPECT_EQ(read_text(temp / "to"), content);
  EXPECT_FALSE(copy_file_content(temp / "missing", temp / "other"));
  // A missing source has to be noticed before the target is created, or an empty file would be
  // left behind.
  EXPECT_FALSE(fs::exists(temp / "other"));
}

int steps_seen = 0;

TEST(FileStepHook, IsCalledAfterEveryChangingStep) {
  TestFolder temp;
  steps_seen = 0;
  // Counting starts here, after the reset. The numbers below are running totals: 1 + 3 + 1 + 2 =
  // 7.
  set_file_step_hook([] { ++steps_seen; });
  ASSERT_TRUE(create_folders(temp / "a"));                            // 1
  ASSERT_TRUE(write_whole_file(temp / "a" / "f", "xy"));              // create, write, flush: 4
  ASSERT_TRUE(rename_replacing(temp / "a" / "f", temp / "a" / "g"));  // 5
  ASSERT_TRUE(remove_tree(temp / "a"));  // the file, then the folder: 7
  set_file_step_hook(nullptr);
  EXPECT_EQ(steps_seen, 7);
  // With the hook cleared a changing step is no longer counted, so the total stays at 7.
  ASSERT_TRUE(create_folders(temp / "b"));
  EXPECT_EQ(steps_seen, 7);
}

// The step that the check below refuses, with the code of a failing disk.
FileStep refused_step = FileStep::read;
#if defined(_WIN32)
constexpr int kRefusedCode = ERROR_CRC;
#else
constexpr int kRefusedCode = EIO;
#endif

// An empty answer lets the step go ahead, an error stops it. With refused_step at rename, for
// example, a rename gets kRefusedCode while creating a folder passes.
std::optional<OsError> refuse_one_kind(FileStep step) {
  if (step != refused_step) return std::nullopt;
  return os_error(kRefusedCode);
}

// A refused step is the error of the call that takes it, and the call changes nothing.
TEST(FileStepCheck, ARefusedReadRenameOrFolderIsItsCallsErrorAndChangesNothing) {
  struct Case {
    const char* name;
    FileStep step;
    std::function<Result<void, OsError>(const TestFolder&)> call;
  };
  const Case cases[] = {
      {"read", FileStep::read,
       [](const TestFolder& temp) -> Result<void, OsError> {
         // "content" has 7 bytes, well under the limit of 100, so only the check can make this
         // read fail. The text is dropped to give all cases the same result type.
         auto text = read_whole_file(temp / "from", 100);
         if (!text) return unexpected(std::move(text).error());
         return {};
       }},
      {"rename replacing", FileStep::rename,
       [](const TestFolder& temp) { return rename_replacing(temp / "from", temp / "to"); }},
      {"rename without replacing", FileStep::rename,
       [](const TestFolder& temp) { return rename_no_replace(temp / "from", temp / "to"); }},
      {"folders", FileStep::create_folders,
       [](const TestFolder& temp) { return create_folders(temp / "a" / "b"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because the last call of a case succeeds and may move "from" or
    // create folders.
    TestFolder temp;
    put(temp / "from", "content");
    refused_step = c.step;
    // The check is set only inside this lambda: the answer is made first, then the scope's
    // destructor clears the check, and everything below runs without it.
    const auto answer = [&] {
      const testing::FileStepCheckScope check(refuse_one_kind);
      return c.call(temp);
    }();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, kRefusedCode);
    EXPECT_EQ(read_text(temp / "from"), "content");
    EXPECT_FALSE(fs::exists(temp / "to"));
    EXPECT_FALSE(fs::exists(temp / "a"));
    // The same call now succeeds, which also shows that the refusal came from the check and not
    // from a badly prepared case.
    EXPECT_TRUE(c.call(temp)) << "the check stayed set";
  }
}

}  // namespace
}  // namespace quorin::platform
