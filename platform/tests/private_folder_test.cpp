// Private folders: made or taken over as this user's alone, new ones with unique names, and the
// removal of one whose lock file is held, which gives up the lock only once the rest is gone.
#include "quorin/platform/private_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_modes.h"
#include "file_step_check_scope.h"
#include "quorin/platform/file_system.h"
#include "test_folder.h"

#if defined(_WIN32)
#include "windows_child.h"
#endif

#if defined(_WIN32)
#include <aclapi.h>
#include <windows.h>

#include <vector>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;

#if defined(_WIN32)
// A protected access list whose one entry allows the user of this process. Wine makes the list
// up from the Unix mode, unprotected and with an entry for SYSTEM: there every entry but that
// one must be the user's.
bool is_this_users_alone(const fs::path& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  const bool wine = testing::running_under_wine();
  bool alone =
      list != nullptr && (wine || ((control & SE_DACL_PROTECTED) != 0 && list->AceCount == 1));
  int users = 0;
  for (DWORD i = 0; alone && list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    alone = GetAce(list, i, &entry) &&
            static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!alone) break;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) {
      ++users;
    } else {
      alone = wine && EqualSid(sid, system);
    }
  }
  FreeSid(system);
  LocalFree(descriptor);
  return alone && users == 1;
}
#else
bool is_this_users_alone(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_mode & 07777) == 0700 && info.st_uid == ::geteuid();
}
#endif

TEST(PrivateFolder, IsMadeOrTakenOverAsThisUsersAlone) {
  TestFolder temp;
  ASSERT_TRUE(make_private_folder(temp / "new"));
  EXPECT_TRUE(is_this_users_alone(temp / "new"));
  ASSERT_TRUE(make_private_folder(temp / "new")) << "an existing private folder is fine";

  fs::create_directory(temp / "open");
  fs::permissions(temp / "open", fs::perms::all);
  ASSERT_TRUE(make_private_folder(temp / "open"));
#if defined(_WIN32)
  // Wine keeps an existing folder's Unix mode when its access list is set.
  if (testing::running_under_wine()) return;
#endif
  EXPECT_TRUE(is_this_users_alone(temp / "open"));
}

TEST(PrivateFolder, AnythingButAFolderIsRefused) {
  TestFolder temp;
  std::ofstream(temp / "file") << "x";
  auto file = make_private_folder(temp / "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(fs::is_regular_file(temp / "file"));
#if !defined(_WIN32)
  EXPECT_EQ(os_error_text(file.error()), "Not a directory (os error 20)");
  fs::create_directory(temp / "target");
  fs::create_directory_symlink(temp / "target", temp / "link");
  auto link = make_private_folder(temp / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(os_error_text(link.error()), "Not a directory (os error 20)");
#else
  EXPECT_EQ(file.error().code, ERROR_DIRECTORY);
#endif
  EXPECT_FALSE(make_private_folder(temp / "missing" / "folder"));
}

#if !defined(_WIN32)
// The folder `relative` inside `root` with every missing parent, each made with `mode`.
void make_open_folders(const fs::path& root, const fs::path& relative, fs::perms mode) {
  fs::path folder = root;
  for (const fs::path& name : relative) {
    folder /= name;
    fs::create_directory(folder);
    fs::permissions(folder, mode);
  }
}

// The data folder's cases: what was there before (folders opened to everyone's reading: the modes
// an earlier build left under umask 022), and which folders must then keep their modes.
TEST(PrivateDataFolder, IsMadeOrTightenedAndItsParentsAreLeftAlone) {
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char* name;
    const char* existing;           // made 0755 beforehand, inside the test folder; "" nothing
    const char* data;               // the data folder, inside the test folder
    std::vector<const char*> kept;  // folders that keep 0755
  };
  const Case cases[] = {
      {"made new in an existing parent", "share", "share/data", {"share"}},
      {"made new with its missing parents", "", "share/quorin/data", {}},
      {"made by an earlier build", "share/data", "share/data", {"share"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    const testing::UmaskScope umask(022);
    make_open_folders(temp.path(), c.existing, open);
    const bool earlier = std::string_view(c.existing) == c.data;
    if (earlier) std::ofstream(temp / c.data / "settings.json") << "{}";
    ASSERT_TRUE(make_private_data_folder(temp / c.data));
    EXPECT_TRUE(is_this_users_alone(temp / c.data));
    if (earlier) {
      EXPECT_EQ(read_text(temp / c.data / "settings.json"), "{}");
    }
    for (const char* kept : c.kept) EXPECT_EQ(testing::mode_text(temp / kept), "0755") << kept;
    for (fs::path parent = fs::path(c.data).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      EXPECT_TRUE(fs::is_directory(temp.path() / parent)) << parent;
    }
  }
}

// A data folder moved elsewhere and left a link to stays where it is: the folder the link leads
// to becomes private, and the link stays.
TEST(PrivateDataFolder, ALinkToAFolderMakesThatFolderPrivate) {
  TestFolder temp;
  const testing::UmaskScope umask(022);
  fs::create_directory(temp / "moved");
  fs::permissions(temp / "moved", fs::perms::all);
  fs::create_directory_symlink(temp / "moved", temp / "data");
  ASSERT_TRUE(make_private_data_folder(temp / "data"));
  EXPECT_TRUE(fs::is_symlink(temp / "data"));
  EXPECT_TRUE(is_this_users_alone(temp / "moved"));
}

// What the step check below does once, when a folder's mode is about to be tightened: moves
// that folder aside and puts a link to another one, open to everyone, in its place, as someone
// who may write the folder's parent could between the look at the folder and the change.
struct LinkSwap {
  fs::path folder;
  fs::path aside;
  fs::path elsewhere;
};
LinkSwap link_swap;

std::optional<OsError> swap_the_folder_for_a_link(FileStep step) {
  if (step != FileStep::tighten_folder || link_swap.folder.empty()) return std::nullopt;
  fs::rename(link_swap.folder, link_swap.aside);
  fs::create_directory_symlink(link_swap.elsewhere, link_swap.folder);
  link_swap.folder.clear();
  return std::nullopt;
}

// The mode changed is that of the folder that was looked at, never the one a link swapped in
// afterwards leads to.
TEST(PrivateFolder, AFolderSwappedForALinkIsTheOneMadePrivateNotTheLinksTarget) {
  struct Case {
    const char* name;
    bool data_link;  // made through a data folder's link to it
  };
  const Case cases[] = {{"the folder itself", false},
                        {"the folder a data folder's link leads to", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    for (const char* name : {"open", "elsewhere"}) {
      fs::create_directory(temp / name);
      fs::permissions(temp / name, fs::perms::all);
    }
    if (c.data_link) fs::create_directory_symlink(temp / "open", temp / "data");
    link_swap = {temp / "open", temp / "aside", temp / "elsewhere"};
    const auto made = [&] {
      const testing::FileStepCheckScope swapping(swap_the_folder_for_a_link);
      return c.data_link ? make_private_data_folder(temp / "data")
                         : make_private_folder(temp / "open");
    }();
    ASSERT_TRUE(link_swap.folder.empty()) << "no mode was tightened";
    EXPECT_EQ(testing::mode_text(temp / "elsewhere"), "0777") << "the link's target was changed";
    ASSERT_TRUE(made) << os_error_text(made.error());
    EXPECT_TRUE(is_this_users_alone(temp / "aside")) << testing::mode_text(temp / "aside");
  }
}

#if !defined(_WIN32)
// A folder of this user's that it may not read (0300, as a slip of chmod leaves it) is
// tightened all the same, as chmod by name did. The making runs as another user where the test
// runs as root, whom no mode keeps from reading.
TEST(PrivateFolder, AFolderItsUserMayNotReadIsTightenedAllTheSame) {
  TestFolder temp;
  const fs::path folder = temp / "unreadable";
  fs::create_directory(folder);
  constexpr uid_t kNobody = 65534;
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::replace);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    ::_exit(make_private_folder(folder) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}
#endif

TEST(PrivateDataFolder, AnythingButAFolderIsRefused) {
  TestFolder temp;
  std::ofstream(temp / "file") << "x";
  auto file = make_private_data_folder(temp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(os_error_text(file.error()), "Not a directory (os error 20)");
  EXPECT_EQ(read_text(temp / "file"), "x");
  auto below = make_private_data_folder(temp / "file" / "data");
  ASSERT_FALSE(below);
  EXPECT_TRUE(fs::is_regular_file(temp / "file"));
}
#else
// The profile's access list is kept: the folder is made, with its parents, and nothing else.
TEST(PrivateDataFolder, IsMadeWithItsParentsOrTaken) {
  TestFolder temp;
  ASSERT_TRUE(make_private_data_folder(temp / "local" / "data"));
  EXPECT_TRUE(fs::is_directory(temp / "local" / "data"));
  EXPECT_TRUE(make_private_data_folder(temp / "local" / "data"));
  std::ofstream(temp / "file") << "x";
  EXPECT_FALSE(make_private_data_folder(temp / "file"));
}
#endif

TEST(PrivateFolder, NewOnesHaveUniqueNamesAfterTheirPrefix) {
  TestFolder temp;
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    auto folder = create_unique_private_folder(temp.path(), "install-");
    ASSERT_TRUE(folder) << os_error_text(folder.error());
    EXPECT_EQ(folder->parent_path(), temp.path());
    const std::string name = folder->filename().string();
    EXPECT_TRUE(name.starts_with("install-")) << name;
    EXPECT_EQ(name.size(), std::string("install-").size() + 6) << name;
    EXPECT_TRUE(is_this_users_alone(*folder)) << name;
    made.insert(*folder);
  }
  EXPECT_EQ(made.size(), 20u);
  EXPECT_FALSE(create_unique_private_folder(temp / "missing", "install-"));
}

// At each file-system step of a locked folder's removal: whether its lock was still held, and
// what was left in the folder but the lock file.
struct RemovalStep {
  bool locked = false;
  std::vector<std::string> left;
};

// What the step hook, a plain function, reads and fills.
const LockFile* removal_lock = nullptr;
fs::path removal_folder;
std::vector<RemovalStep> removal_steps;

void note_removal_step() {
  RemovalStep step;
  step.locked = removal_lock->is_open();
  std::error_code error;
  fs::recursive_directory_iterator entry(removal_folder, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->path().filename() == ".lock") continue;
    step.left.push_back(entry->path().lexically_relative(removal_folder).generic_string());
  }
  removal_steps.push_back(std::move(step));
}

// The step hook for one test, taken away whatever the test's assertions did.
struct StepHookSet {
  explicit StepHookSet(FileStepHook hook) { set_file_step_hook(hook); }
  ~StepHookSet() { set_file_step_hook(nullptr); }
  StepHookSet(const StepHookSet&) = delete;
  StepHookSet& operator=(const StepHookSet&) = delete;
};

TEST(PrivateFolder, ALockedFolderIsRemovedWholeBeforeItsLockIsClosed) {
  TestFolder temp;
  const fs::path folder = temp / "held";
  fs::create_directories(folder / "inner");
  std::ofstream(folder / "file") << "content";
  std::ofstream(folder / "inner" / "deeper") << "content";
  auto lock = lock_file(folder / ".lock");
  ASSERT_TRUE(lock);
  removal_lock = &*lock;
  removal_folder = folder;
  removal_steps.clear();
  {
    const StepHookSet noting(note_removal_step);
    ASSERT_TRUE(remove_locked_folder(folder, *lock));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(lock->is_open());
  // The rest went while the lock was held; once it was given up, nothing but the lock was left.
  EXPECT_TRUE(std::any_of(removal_steps.begin(), removal_steps.end(), [](const RemovalStep& step) {
    return step.locked && step.left.empty();
  })) << "the content was never gone while the lock was held";
  for (std::size_t i = 0; i < removal_steps.size(); ++i) {
    if (removal_steps[i].locked) continue;
    EXPECT_EQ(removal_steps[i].left, std::vector<std::string>()) << "step " << i;
  }

  LockFile closed;
  EXPECT_TRUE(remove_locked_folder(folder, closed)) << "a folder that is gone is removed";
}

#if defined(_WIN32)
// A program running from the folder keeps its file open without shared deletion: that file
// and the folder stay for a later attempt, which succeeds once the program has ended.
TEST(PrivateFolder, AFileOpenWithoutSharedDeletionStaysWithItsFolder) {
  TestFolder temp;
  const fs::path folder = temp / "running";
  fs::create_directory(folder);
  std::ofstream(folder / "program") << "MZ";
  HANDLE running = CreateFileW((folder / "program").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  auto lock = lock_file(folder / ".lock");
  ASSERT_TRUE(lock);
  EXPECT_FALSE(remove_locked_folder(folder, *lock));
  EXPECT_FALSE(lock->is_open());
  EXPECT_TRUE(fs::exists(folder / "program"));

  CloseHandle(running);
  auto again = lock_file(folder / ".lock");
  ASSERT_TRUE(again);
  EXPECT_TRUE(remove_locked_folder(folder, *again));
  EXPECT_FALSE(fs::exists(folder));
}
#endif

}  // namespace
}  // namespace quorin::platform
