// Linux form of the kill-on-close job: one spawner thread per process forks every child.
//
// PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not the process, so a
// child forked on a short-lived worker thread would be killed with that thread. The spawner
// thread is created once and never ends; when the process ends, for whatever reason, the
// kernel kills every child it forked. It also reaps children whose handles were dropped
// while they ran, so no zombie is left behind (we never waitpid(-1) and never ignore SIGCHLD:
// other code in the process may own children of its own).
#include "quorin/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorin::platform {

struct Process::State {
  pid_t pid = -1;
  int pidfd = -1;
  mutable std::mutex mutex;
  std::optional<std::uint32_t> exit_code;  // guarded by mutex; read from the system once
};

namespace {

// Everything the child needs, as plain arrays made before fork: after fork the child may only
// make async-signal-safe calls (no allocation), because other threads may hold locks.
struct Launch {
  std::string program;
  std::vector<std::string> argument_texts;
  std::vector<char*> argv;
  std::vector<std::string> environment_texts;
  std::vector<char*> envp;
  std::optional<std::string> working_folder;
  unsigned int highest_fd = 0;  // for closing descriptors when close_range is missing
};

Launch prepare_launch(const ProcessCommand& command) {
  Launch launch;
  launch.program = command.program.string();
  launch.argument_texts.reserve(command.arguments.size() + 1);
  launch.argument_texts.push_back(launch.program);
  for (const std::string& argument : command.arguments) launch.argument_texts.push_back(argument);
  for (std::string& text : launch.argument_texts) launch.argv.push_back(text.data());
  launch.argv.push_back(nullptr);
  launch.environment_texts.reserve(command.environment.size());
  for (const EnvironmentVariable& variable : command.environment) {
    launch.environment_texts.push_back(variable.name + "=" + variable.value);
  }
  for (std::string& text : launch.environment_texts) launch.envp.push_back(text.data());
  launch.envp.push_back(nullptr);
  if (command.working_folder) launch.working_folder = command.working_folder->string();
  rlimit limit{};
  launch.highest_fd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<unsigned int>(limit.rlim_cur)
                          : 65536U;
  return launch;
}

// glibc 2.36 declares these without C linkage; the system calls themselves are plain.
int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

int send_signal(int pidfd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

void close_quietly(int fd) {
  if (fd >= 0) close(fd);
}

// In the child: report `error` through the error pipe and end without running atexit code.
[[noreturn]] void child_fail(int error_pipe, int error) {
  const char* bytes = reinterpret_cast<const char*>(&error);
  size_t written = 0;
  while (written < sizeof error) {
    ssize_t n = write(error_pipe, bytes + written, sizeof error - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  _exit(127);
}

void close_from(unsigned int first, unsigned int last, unsigned int highest_fd) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  for (unsigned int fd = first; fd <= last && fd < highest_fd; ++fd) close(static_cast<int>(fd));
}

// The child between fork and execve. Only async-signal-safe calls from here on.
[[noreturn]] void run_child(const Launch& launch, int error_pipe, pid_t parent) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    sigaction(signal_number, &default_action, nullptr);  // reserved signals refuse: harmless
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(error_pipe, errno);
  // The forking thread may have ended before the death signal was armed.
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);

  int null_device = open("/dev/null", O_RDWR);
  if (null_device < 0) child_fail(error_pipe, errno);
  for (int stream = 0; stream < 3; ++stream) {
    if (dup2(null_device, stream) < 0) child_fail(error_pipe, errno);
  }
  if (launch.working_folder && chdir(launch.working_folder->c_str()) != 0) {
    child_fail(error_pipe, errno);
  }
  // Keep only the three streams and the error pipe (which closes itself on exec).
  const auto pipe_fd = static_cast<unsigned int>(error_pipe);
  close_from(3, pipe_fd - 1, launch.highest_fd);
  close_from(pipe_fd + 1, ~0U, launch.highest_fd);

  execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
  child_fail(error_pipe, errno);
}

struct Forked {
  pid_t pid = -1;
  int pidfd = -1;
};

enum class Reaped { running, ended, failed };

// Reaps the child behind `pidfd` if it has ended, keeping its exit code (128+N for signal N).
Reaped reap_if_ended(int pidfd, std::optional<std::uint32_t>* exit_code, int* failure) {
  siginfo_t info{};
  while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                WEXITED | WNOHANG) != 0) {
    if (errno == EINTR) continue;
    if (failure != nullptr) *failure = errno;
    return Reaped::failed;
  }
  if (info.si_pid == 0) return Reaped::running;
  if (exit_code != nullptr) {
    const auto status = static_cast<std::uint32_t>(info.si_status);
    *exit_code = info.si_code == CLD_EXITED ? status : 128U + status;
  }
  return Reaped::ended;
}

void kill_and_reap(int pidfd) {
  send_signal(pidfd, SIGKILL);
  siginfo_t info{};
  while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0 &&
         errno == EINTR) {
  }
  close(pidfd);
}

// Forks and execs `launch` on the calling thread; the error pipe tells an exec failure apart.
Result<Forked, OsError> fork_and_exec(const Launch& launch) {
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return unexpected(last_os_error());

  // No signal handler of ours may run in the child before its dispositions are reset.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) run_child(launch, error_pipe[1], parent);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(error_pipe[1]);
  if (pid < 0) {
    close(error_pipe[0]);
    return unexpected(os_error(fork_error));
  }

  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    const int open_error = errno;
    kill(pid, SIGKILL);
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    close(error_pipe[0]);
    return unexpected(os_error(open_error));
  }

  int child_error = 0;
  size_t received = 0;
  while (received < sizeof child_error) {
    ssize_t n = read(error_pipe[0], reinterpret_cast<char*>(&child_error) + received,
                     sizeof child_error - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  close(error_pipe[0]);
  if (received == 0) return Forked{pid, pidfd};

  kill_and_reap(pidfd);
  return unexpected(os_error(received == sizeof child_error ? child_error : EIO));
}

// The spawner thread: forks children on request and reaps the orphaned ones.
class Spawner {
 public:
  static Result<Spawner*, OsError> create() {
    auto* spawner = new Spawner();  // lives as long as the process, like its thread
    spawner->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (spawner->wake_fd_ < 0) {
      OsError error = last_os_error();
      delete spawner;
      return unexpected(std::move(error));
    }
    // The thread takes no signals: they belong to the process's other threads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const int created = pthread_create(&thread, nullptr, &Spawner::run, spawner);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
      close(spawner->wake_fd_);
      delete spawner;
      return unexpected(os_error(created));
    }
    pthread_detach(thread);
    return spawner;
  }

  Result<Forked, OsError> spawn(const Launch& launch) {
    Request request{&launch, std::nullopt};
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    wake();
    done_.wait(lock, [&] { return request.result.has_value(); });
    return std::move(*request.result);
  }

  // Takes over `pidfd` of a child that may still run; it is reaped and closed once it ends.
  void adopt(int pidfd) {
    std::lock_guard lock(mutex_);
    orphans_to_adopt_.push_back(pidfd);
    wake();
  }

 private:
  struct Request {
    const Launch* launch;
    std::optional<Result<Forked, OsError>> result;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof one);
  }

  static void* run(void* self) {
    static_cast<Spawner*>(self)->loop();
    return nullptr;
  }

  [[noreturn]] void loop() {
    std::vector<int> orphans;
    std::vector<pollfd> watched;
    for (;;) {
      watched.assign(1, pollfd{wake_fd_, POLLIN, 0});
      for (int fd : orphans) watched.push_back(pollfd{fd, POLLIN, 0});
      if (poll(watched.data(), watched.size(), -1) < 0) continue;

      std::vector<int> still_running;
      for (size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0 ||
            reap_if_ended(watched[i].fd, nullptr, nullptr) == Reaped::running) {
          still_running.push_back(watched[i].fd);
        } else {
          close(watched[i].fd);
        }
      }
      orphans.swap(still_running);

      if (watched[0].revents == 0) continue;
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t ignored = read(wake_fd_, &count, sizeof count);
      std::deque<Request*> requests;
      {
        std::lock_guard lock(mutex_);
        requests.swap(requests_);
        orphans.insert(orphans.end(), orphans_to_adopt_.begin(), orphans_to_adopt_.end());
        orphans_to_adopt_.clear();
      }
      for (Request* request : requests) {
        Result<Forked, OsError> result = fork_and_exec(*request->launch);
        std::lock_guard lock(mutex_);
        request->result.emplace(std::move(result));
      }
      if (!requests.empty()) done_.notify_all();
    }
  }

  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Request*> requests_;      // guarded by mutex_
  std::vector<int> orphans_to_adopt_;  // guarded by mutex_
};

std::mutex forced_failure_mutex;
std::optional<OsError> forced_failure;  // guarded by forced_failure_mutex

// The job, made by the first start in the process: the spawner or the error of its creation,
// kept for the life of the process.
const Result<Spawner*, OsError>& job() {
  static std::once_flag once;
  static std::optional<Result<Spawner*, OsError>> outcome;
  std::call_once(once, [] {
    std::optional<OsError> forced;
    {
      std::lock_guard lock(forced_failure_mutex);
      forced = forced_failure;
    }
    if (forced) {
      outcome.emplace(unexpected(*forced));
    } else {
      outcome.emplace(Spawner::create());
    }
  });
  return *outcome;
}

}  // namespace

void fail_job_creation_for_testing(OsError error) {
  std::lock_guard lock(forced_failure_mutex);
  forced_failure = std::move(error);
}

Result<Process, OsError> start_process(const ProcessCommand& command) {
  const Launch launch = prepare_launch(command);
  const Result<Spawner*, OsError>& spawner = job();
  if (!spawner) {
    // As on Windows: the start itself comes first and its error wins; a child that did start
    // is ended at once, because it would run outside the job.
    Forked forked = QUORIN_TRY(fork_and_exec(launch));
    kill_and_reap(forked.pidfd);
    return unexpected(spawner.error());
  }
  Forked forked = QUORIN_TRY((*spawner)->spawn(launch));
  auto state = std::make_unique<Process::State>();
  state->pid = forked.pid;
  state->pidfd = forked.pidfd;
  return Process(std::move(state));
}

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process::~Process() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->exit_code ||
      reap_if_ended(state_->pidfd, &state_->exit_code, nullptr) != Reaped::running) {
    close_quietly(state_->pidfd);
    return;
  }
  const Result<Spawner*, OsError>& spawner = job();
  if (spawner) {
    (*spawner)->adopt(state_->pidfd);
  } else {
    close_quietly(state_->pidfd);
  }
}

std::int64_t Process::id() const {
  return state_->pid;
}

Result<std::optional<std::uint32_t>, OsError> Process::exit_code_now() const {
  std::lock_guard lock(state_->mutex);
  if (state_->exit_code) return state_->exit_code;
  int failure = 0;
  if (reap_if_ended(state_->pidfd, &state_->exit_code, &failure) == Reaped::failed) {
    return unexpected(os_error(failure));
  }
  return state_->exit_code;
}

Result<std::uint32_t, OsError> Process::wait() const {
  for (;;) {
    std::optional<std::uint32_t> code = QUORIN_TRY(exit_code_now());
    if (code) return *code;
    // Wait outside the lock so that another thread can ask or end the child meanwhile.
    pollfd readable{state_->pidfd, POLLIN, 0};
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return unexpected(last_os_error());
  }
}

Result<void, OsError> Process::terminate() const {
  std::lock_guard lock(state_->mutex);
  if (state_->exit_code) return {};
  if (send_signal(state_->pidfd, SIGKILL) != 0 && errno != ESRCH) {
    return unexpected(last_os_error());
  }
  return {};
}

}  // namespace quorin::platform
