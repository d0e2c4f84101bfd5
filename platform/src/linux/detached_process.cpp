// Linux form: posix_spawn, whose child reports a failed exec back to the caller. Not the
// spawner of process.cpp: its children get PR_SET_PDEATHSIG and would die with us.
#include "quorin/platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace quorin::platform {
namespace {

// A file that another thread has just written may still be open for writing in a child that
// fork inherited it into, for the instant before that child's exec closes it.
constexpr int kBusyRetries = 50;
constexpr std::chrono::milliseconds kBusyPause{20};

// Where a held lock's descriptor goes in the child, and where its copy waits in this process
// meanwhile: clear of the standard streams and of descriptor 3 itself, whatever number the lock
// has here.
constexpr int kHeldDescriptor = 3;
constexpr int kHeldCopyAtLeast = 10;

class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number of the first step that failed. `held` (none: -1) becomes the child's
  // descriptor 3; dup2 leaves it open across the exec, unlike every descriptor of ours.
  int prepare(const char* folder, int held) {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (const int e = posix_spawnattr_setflags(&attributes_, flags)) return e;
    if (const int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    if (const int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    for (int fd = 0; fd <= 2; ++fd) {
      const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
      if (const int e = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) {
        return e;
      }
    }
    int first_closed = kHeldDescriptor;
    if (held >= 0) {
      if (const int e = posix_spawn_file_actions_adddup2(&actions_, held, kHeldDescriptor)) {
        return e;
      }
      first_closed = kHeldDescriptor + 1;
    }
    if (const int e = posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed)) return e;
    return posix_spawn_file_actions_addchdir_np(&actions_, folder);
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

Result<std::int64_t, OsError> start_detached_process(const DetachedCommand& command) {
  const std::string program = command.program.string();
  const std::string folder = command.working_folder.string();
  std::vector<std::string> texts;
  texts.reserve(command.arguments.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  File held_copy;
  if (command.held_lock != nullptr) {
    const int copy = ::fcntl(command.held_lock->native(), F_DUPFD_CLOEXEC, kHeldCopyAtLeast);
    if (copy < 0) return unexpected(last_os_error());
    held_copy = File(copy);
  }
  SpawnSetup setup;
  if (const int e = setup.prepare(folder.c_str(), held_copy.is_open() ? held_copy.native() : -1)) {
    return unexpected(os_error(e));
  }
  for (int attempt = 0;; ++attempt) {
    pid_t pid = -1;
    const int e = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                              argv.data(), environ);
    if (e == 0) return static_cast<std::int64_t>(pid);
    if (e != ETXTBSY || attempt == kBusyRetries) return unexpected(os_error(e));
    std::this_thread::sleep_for(kBusyPause);
  }
}

}  // namespace quorin::platform
