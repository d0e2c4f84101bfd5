/*
 * Checks how paths are judged absolute, made absolute, and how the user's local data folder is
 * found. The Windows rule for absolute paths is tested on every system, because it works on the
 * text alone; the other tests follow the system they are built for. The Windows cases change the
 * process's current folder and the others its environment. Both are state shared by the whole
 * process, so a fixture or a scope object puts the old values back before the next test runs.
 */
#include "quorin/platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;

struct AbsoluteCase {
  const char* path;
  bool absolute;
};

// A drive counts only as a letter, a colon and a separator: "C:games" still depends on that
// drive's current folder, and "\games" on the current drive. A double separator needs a server
// name after it, so "\\" alone and "\\\games" are refused.
TEST(WindowsAbsolutePath, FollowsTheDriveUncAndDeviceRules) {
  const AbsoluteCase cases[] = {
      {"C:\\games", true},
      {"c:/games", true},
      {"Z:\\", true},
      {"\\\\server\\share\\data", true},
      {"//server/share", true},
      {"\\\\?\\C:\\data", true},
      {"\\\\.\\pipe\\quorin", true},
      {"\\games", false},
      {"/games", false},
      {"C:games", false},
      {"C:", false},
      {"games", false},
      {"", false},
      {"1:\\games", false},
      {"\\\\", false},
      {"\\\\\\games", false},
  };
  for (const AbsoluteCase& c : cases) {
    EXPECT_EQ(is_windows_absolute_path(c.path), c.absolute) << c.path;
  }
}

// The same text can differ by system: "C:\data" is absolute on Windows, while elsewhere the
// backslash is an ordinary character and the whole is a relative name.
TEST(AbsolutePath, UsesThisSystemsRule) {
#ifdef _WIN32
  EXPECT_TRUE(is_absolute_path("C:\\data"));
  EXPECT_FALSE(is_absolute_path("\\data"));
#else
  EXPECT_TRUE(is_absolute_path("/data"));
  EXPECT_FALSE(is_absolute_path("data"));
  EXPECT_FALSE(is_absolute_path("C:\\data"));
#endif
}

TEST(MakeAbsolute, RefusesAnEmptyPath) {
  EXPECT_FALSE(make_absolute(fs::path()));
}

#ifdef _WIN32

// Windows paths ignore case, so the folder and the variable may spell the same place differently.
std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

TEST(LocalAppDataFolder, IsTheKnownFolderOfThisUser) {
  auto folder = local_app_data_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(fs::is_directory(*folder)) << folder->string();
  // The variable may be unset; then only the checks above apply.
  if (const wchar_t* variable = _wgetenv(L"LOCALAPPDATA")) {
    EXPECT_EQ(lower(folder->native()), lower(variable));
  }
}

// Runs each case with the current folder in a folder of its own, on a known drive.
class MakeAbsoluteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change, since TearDown has to return there.
    previous_ = fs::current_path();
    fs::current_path(test_folder_.path());
    folder_ = fs::current_path();
  }
  // Runs before the members are destroyed, so the process has left the test folder by the time it
  // is removed; Windows does not delete a folder that is some process's current one.
  void TearDown() override { fs::current_path(previous_); }
  testing::TestFolder test_folder_;
  fs::path folder_;  // the current folder as the system spells it
  fs::path previous_;
};

TEST_F(MakeAbsoluteTest, ResolvesByTheWindowsRules) {
  const std::wstring drive = folder_.root_name().native();  // "C:"
  struct Case {
    std::wstring path;
    std::wstring absolute;
  };
  // Dots are resolved on the text, so "a" need not exist. The drive followed directly by "games"
  // lands in the current folder, while "\games" keeps only the drive. Forward slashes come back as
  // backslashes.
  const Case cases[] = {
      {L"games", folder_.native() + L"\\games"},
      {L"a\\..\\games\\.\\x", folder_.native() + L"\\games\\x"},
      {L"\\games", drive + L"\\games"},
      {drive + L"games", folder_.native() + L"\\games"},
      {L"C:\\a\\..\\b", L"C:\\b"},
      {L"D:/data/x", L"D:\\data\\x"},
      {L"\\\\server\\share\\data", L"\\\\server\\share\\data"},
  };
  for (const Case& c : cases) {
    auto made = make_absolute(fs::path(c.path));
    ASSERT_TRUE(made) << fs::path(c.path).string();
    EXPECT_EQ(made->native(), c.absolute) << fs::path(c.path).string();
    EXPECT_TRUE(is_absolute_path(made->string()));
  }
}

#else

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedVariable {
 public:
  // No value means unset, which differs from an empty one. The old value is copied first, because
  // setenv may invalidate what getenv returned. Only the pointer to the name is kept, so the name
  // must outlive the object.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was not set before is removed again rather than left empty.
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalAppDataFolder, IsXdgDataHomeElseTheHomesLocalShare) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::string folder;
  };
  // XDG_DATA_HOME counts only when it is an absolute path: with "relative/data" or an empty value,
  // a home of /home/ada gives /home/ada/.local/share.
  const Case cases[] = {
      {"/var/data", "/home/ada", "/var/data"},
      {std::nullopt, "/home/ada", "/home/ada/.local/share"},
      {"", "/home/ada", "/home/ada/.local/share"},
      {"relative/data", "/home/ada", "/home/ada/.local/share"},
  };
  for (const Case& c : cases) {
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    ScopedVariable home("HOME", c.home);
    auto folder = local_app_data_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->string(), c.folder);
  }
}

TEST(LocalAppDataFolder, WithoutHomeUsesTheAccountsHomeFolder) {
  // Both are unset, so neither variable can supply the answer. The account's home differs by
  // machine, hence only the form of the path is checked.
  ScopedVariable data_home("XDG_DATA_HOME", std::nullopt);
  ScopedVariable home("HOME", std::nullopt);
  auto folder = local_app_data_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_EQ(folder->filename(), "share");
}

TEST(MakeAbsolute, JoinsARelativePathToTheCurrentFolder) {
  const fs::path current = fs::current_path();
  EXPECT_EQ(*make_absolute("games/data"), current / "games/data");
  // An absolute path comes back as given, its ".." kept: paths compare by their elements, so
  // "/srv/data" would not be equal here.
  EXPECT_EQ(*make_absolute("/srv/quorin/../data"), fs::path("/srv/quorin/../data"));
}

#endif

}  // namespace
}  // namespace quorin::platform
