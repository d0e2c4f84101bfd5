/*
 * Builds a private desktop out of helper processes and runs the application inside it. Xvfb and
 * the optional dbus-daemon each report their address through descriptor 3, and the keyring daemon
 * comes last because it needs both addresses in its environment. That environment is composed in
 * layers, this process's variables, then the session's, then the caller's, and is handed to execve
 * as a complete list. Each child is given its own process group, which is what the clean-up
 * signals are aimed at.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace quorin::desktop_testing {
namespace {

// Variables of this process that the session replaces (the bus's only with a bus of its own).
bool replaced(const std::string& name, bool own_bus) {
  // With a shared bus the address has to pass through, because environment() adds none of its own
  // in that case.
  if (name == "DBUS_SESSION_BUS_ADDRESS") return own_bus;
  static const char* const kNames[] = {"DISPLAY",
                                       "WAYLAND_DISPLAY",
                                       "XAUTHORITY",
                                       "XDG_DATA_HOME",
                                       "XDG_CONFIG_HOME",
                                       "XDG_RUNTIME_DIR",
                                       "XDG_CACHE_HOME",
                                       "QT_SCALE_FACTOR",
                                       "QUORIN_TEST_SESSION",
                                       "QUORIN_TEST_SESSION_READY"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Reads one line from `fd` within `limit`; empty on time-out or end.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  // One deadline covers the whole line, so a helper that writes slowly cannot stretch the limit
  // byte by byte.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return {};
    char c = 0;
    // Reading single bytes leaves anything after the newline in the pipe. An end before the
    // newline drops what was collected: "99" without a newline gives an empty result.
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// Everything execve needs, allocated before the fork because the child may not allocate. The
// pointers in `argv` and `envp` refer to the strings held beside them, so the object must outlive
// the spawn, and a copy would still point into the original.
struct Exec {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  std::vector<std::string> environment_texts;
  std::vector<char*> envp;

  Exec(const std::filesystem::path& program, const std::vector<std::string>& arguments,
       const Environment& environment) {
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once `texts` is complete: a short string keeps its characters inside
    // the object, so growing the vector would move them.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
    for (std::string& text : environment_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }
};

// Forks and execs; in the child, `prepare` runs first (only async-signal-safe calls).
template <class Prepare>
pid_t spawn(const Exec& exec, Prepare prepare) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that its helpers end with it
    prepare();
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    // Reached only when execve fails. _exit skips the parent's exit handlers and buffered output,
    // which the fork duplicated; 127 then appears as the child's exit code.
    _exit(127);
  }
  return pid;
}

// Makes `fd` the child's descriptor 3, open across exec.
void keep_as_fd3(int fd) {
  // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set, so the
  // flag is cleared by hand. In the other case the duplicate starts without the flag.
  if (fd == 3) {
    fcntl(3, F_SETFD, 0);
  } else {
    dup2(fd, 3);
  }
}

// Starts a helper that writes one line to its descriptor 3 once it is ready (Xvfb's display
// number, the bus's address), its own streams on the null device; `line` is empty when it
// did not within 30 s.
pid_t start_reporting(const Exec& exec, std::string& line) {
  int report[2];
  // Close-on-exec keeps both pipe ends out of the helper, apart from the copy made on descriptor
  // 3.
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawn(exec, [&] {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    keep_as_fd3(report[1]);
  });
  // With the parent's write end closed, a helper that dies early ends the pipe and read_line
  // returns at once instead of waiting the full 30 s.
  close(report[1]);
  line = read_line(report[0], 30s);
  close(report[0]);
  return pid;
}

// Signals the group and then the process itself, because the group does not exist until the child
// has run setpgid. The wait has no limit, so `signal` must be one that ends the helper.
void end_group(pid_t pid, int signal) {
  // A helper that did not start has pid -1, and negating that would signal process 1; a pid of 0
  // would mean this process's own group.
  if (pid <= 0) return;
  ::kill(-pid, signal);
  ::kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
}

Environment own_environment(bool own_bus = true) {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes "A" and "b=c".
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = text.substr(0, equals);
    if (replaced(name, own_bus)) continue;
    environment.emplace_back(std::move(name), text.substr(equals + 1));
  }
  return environment;
}

}  // namespace

// The source is left with pid -1, so its destructor finds nothing to kill and the process lives on
// under its new owner.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      code_(other.code_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

// The process held so far is killed and reaped before the other is taken over. Without the self
// check, assigning an object to itself would end its own child.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    code_ = other.code_;
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() {
  kill();
}

std::optional<int> Child::exit_code() {
  // A child can be reaped only once, so the stored code answers later calls and a pid that may
  // since have been reused is not asked about.
  if (code_ || pid_ <= 0) return code_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::kill(-pid_, SIGKILL);  // helpers it left behind
  return code_;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // This tests whether a code exists, not its value, so a program that ended with 0 also ends the
  // wait.
  while (!exit_code()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return code_;
}

void Child::kill() {
  // Asking first preserves the real code of a child that has already ended. One still running is
  // killed and normally records 137, which is 128 + 9.
  if (pid_ <= 0 || exit_code()) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Child::out() const {
  return quorin::testing::read_file(out_);
}

std::string Child::err() const {
  return quorin::testing::read_file(err_);
}

std::filesystem::path quorin_executable() {
  return QUORIN_APP_EXECUTABLE;
}

Child start_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const Environment& environment, const std::filesystem::path& output_folder) {
  // The counter is shared by all programs started from this process, so a second start gets new
  // files: app-1.out, then app-2.out.
  static int count = 0;
  const std::string name = program.filename().string() + "-" + std::to_string(++count);
  const std::filesystem::path out = output_folder / (name + ".out");
  const std::filesystem::path err = output_folder / (name + ".err");
  const Exec exec(program, arguments, environment);
  // The path texts are made before the fork, leaving only open and dup2 for the child.
  const std::string out_text = out.string();
  const std::string err_text = err.string();
  const pid_t pid = spawn(exec, [&] {
    const int null = open("/dev/null", O_RDONLY);
    const int out_fd = open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
  });
  // Only a failed fork is reported here; a program that cannot be executed shows up later as exit
  // code 127.
  if (pid < 0) ADD_FAILURE() << "could not start " << program;
  return Child(pid, out, err);
}

PrivateDisplay::PrivateDisplay(int width, int height) {
  // Xvfb picks a free display and writes its number once it accepts connections; -noreset
  // keeps it from resetting (and dropping a client that connects meanwhile) whenever its last
  // client leaves.
  std::string number;
  // Width, height and depth in Xvfb's form, such as "1600x1000x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = start_reporting(
      Exec("/usr/bin/Xvfb",
           {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
           own_environment()),
      number);
  // The name stays empty when no number arrived, which is what running() tests; "99" becomes
  // ":99".
  if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  end_group(pid_, SIGTERM);
}

DesktopSession::DesktopSession(SessionOptions options)
    : options_(options), display_(options.width, options.height) {
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(folder_ / "config");
  std::filesystem::create_directories(folder_ / "runtime");
  // The XDG base directory specification requires the runtime folder to be accessible to its owner
  // alone.
  chmod((folder_ / "runtime").c_str(), 0700);
  if (!display_.running()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  if (!options_.own_bus) {
    ready_ = true;
    return;
  }

  // Uses own_environment() because environment() would pass on a bus address that is still empty.
  // --nofork makes the returned pid the daemon's own, so the destructor can end it.
  bus_ = start_reporting(Exec("/usr/bin/dbus-daemon",
                              {"--session", "--nofork", "--print-address=3"}, own_environment()),
                         bus_address_);
  if (bus_address_.empty()) {
    ADD_FAILURE() << "dbus-daemon did not start";
    return;
  }

  // A keyring of this session's own, unlocked without a prompt; the daemon ends with the bus.
  int password[2];
  if (pipe2(password, O_CLOEXEC) != 0) return;
  const Exec keyring("/usr/bin/gnome-keyring-daemon", {"--unlock", "--components=secrets"},
                     environment());
  const pid_t unlock = spawn(keyring, [&] {
    const int null = open("/dev/null", O_RDWR);
    dup2(password[0], 0);
    dup2(null, 1);
    dup2(null, 2);
  });
  close(password[0]);
  static constexpr char kPassword[] = "quorin-test";
  // The size less one leaves out the terminating null, which would otherwise become part of the
  // password.
  static_cast<void>(write(password[1], kPassword, sizeof kPassword - 1));
  // Closing the last write end gives the daemon its end of input, which completes the password.
  close(password[1]);
  int status = 0;
  waitpid(unlock, &status, 0);
  ready_ = true;
}

DesktopSession::~DesktopSession() {
  // The bus stops first; the members then go in reverse order, so the display ends before the
  // folder is destroyed.
  end_group(bus_, SIGTERM);
}

Environment DesktopSession::environment(const Environment& extra) const {
  Environment environment = own_environment(options_.own_bus);
  if (options_.own_bus) environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  environment.insert(environment.end(), {{"DISPLAY", display()},
                                         {"XDG_DATA_HOME", data_home().string()},
                                         {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                         {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                                         {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"},
                                         {"QT_QPA_PLATFORM", "xcb"}});
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) environment.emplace_back("QTWEBENGINE_DISABLE_SANDBOX", "1");
  for (const auto& [name, value] : extra) {
    // The old entry goes first because getenv returns the first match, so an appended duplicate
    // would have no effect.
    std::erase_if(environment, [&](const auto& entry) { return entry.first == name; });
    environment.emplace_back(name, value);
  }
  return environment;
}

void DesktopSession::enter() const {
  // The loop runs over a finished copy, so setenv may change this process's environment meanwhile.
  for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
}

Child DesktopSession::start_quorin(const std::vector<std::string>& arguments,
                                   const Environment& extra) {
  return start_child(quorin_executable(), arguments, environment(extra), folder_.path());
}

int DesktopSession::run_automation(const std::vector<std::string>& arguments) {
  Environment without_display = environment();
  std::erase_if(without_display, [](const auto& entry) { return entry.first == "DISPLAY"; });
  Child child = start_child(quorin_executable(), arguments, without_display, folder_.path());
  // After 120 s the result is -1, and the child's destructor kills the program that is still
  // running.
  return child.wait(120s).value_or(-1);
}

}  // namespace quorin::desktop_testing
