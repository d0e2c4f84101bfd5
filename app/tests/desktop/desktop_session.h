// A desktop of a test's own, as a person's session would be: a private X display (Xvfb), a
// D-Bus session with an unlocked keyring (the session's own, or the test process's), and a
// local data folder. The real application is started inside it, with its standard streams kept
// in files. Everything stops when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_folder.h"

namespace quorin::desktop_testing {

using namespace std::chrono_literals;

using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process of a test: started with fork and exec in a process group of its own, its
// output in files.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit code (128+N for signal N) once ended; none while it runs.
  std::optional<int> exit_code();
  // Waits for the end, asking at least once; none when the limit passes first.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void kill();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// The built application.
std::filesystem::path quorin_executable();

// Starts `program` with `arguments` and exactly `environment`.
Child start_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const Environment& environment, const std::filesystem::path& output_folder);

// A private Xvfb (24-bit) on the display number it picks itself, kept from resetting between
// its clients.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(int width = 1920, int height = 1200);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool running() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct SessionOptions {
  int width = 1920;
  int height = 1200;
  // False: the application shares this process's D-Bus session and keyring (a test that reads
  // the credential store itself, which keeps its first bus for the process's life).
  bool own_bus = true;
};

class DesktopSession {
 public:
  explicit DesktopSession(SessionOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ready() const { return ready_; }
  // ":N"
  const std::string& display() const { return display_.name(); }
  // XDG_DATA_HOME of the session: the normal local data folder is inside it.
  std::filesystem::path data_home() const { return folder_ / "data"; }
  // Where the children's output files and whatever else the test keeps go.
  std::filesystem::path folder() const { return folder_.path(); }

  // What the application is started with: this process's environment without its display
  // (and bus) and data folders, then the session's, then `extra`.
  Environment environment(const Environment& extra = {}) const;
  // Puts the session's variables into this process's own environment.
  void enter() const;

  // The real application with `arguments`; `extra` adds to its environment (QT_SCALE_FACTOR).
  Child start_quorin(const std::vector<std::string>& arguments, const Environment& extra = {});
  // The application in automation mode, without a display, waited for.
  int run_automation(const std::vector<std::string>& arguments);

 private:
  quorin::testing::TempFolder folder_;
  SessionOptions options_;
  PrivateDisplay display_;
  bool ready_ = false;
  std::string bus_address_;
  pid_t bus_ = -1;
};

}  // namespace quorin::desktop_testing
