#include "window_manager_x11.h"

#include <X11/Xlib.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "window_desk.h"

namespace quorin::platform::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kConfiguration[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout><keepBorder>yes</keepBorder>
    <animateIconify>yes</animateIconify></theme>
  <desktops><number>4</number><popupTime>0</popupTime></desktops>
  <resize><popupShow>Never</popupShow></resize>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <menu><file>menu.xml</file><hideDelay>0</hideDelay></menu>
  <keyboard></keyboard>
  <mouse>
    <context name="Frame"><mousebind button="Left" action="Press">
      <action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind>
      <mousebind button="A-Right" action="Drag"><action name="Resize"/></mousebind></context>
    <context name="Client"><mousebind button="Left" action="Press">
      <action name="Focus"/><action name="Raise"/></mousebind></context>
  </mouse>
  <applications></applications>
</openbox_config>
)";

constexpr char kMenu[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_menu xmlns="http://openbox.org/3.4/menu"></openbox_menu>
)";

void write_file(const std::filesystem::path& path, const char* text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Whether a window manager has taken the display: a window mapped by `probe` gets its frame.
// (Its EWMH check window comes before its event loop runs, and what a client asks then is
// lost.) The probe is withdrawn again and kept: the manager's own unmanaging of a window whose
// id the next client reused would act on that client's window.
bool frames_windows(Display* probe) {
  const Window root = XDefaultRootWindow(probe);
  const Window window = XCreateSimpleWindow(probe, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(probe, window);
  XSync(probe, False);
  const bool framed = eventually(
      [&] {
        Window parent_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(probe, window, &parent_root, &parent, &children, &count) == 0) {
          return false;
        }
        if (children != nullptr) XFree(children);
        return parent != root;
      },
      500ms);
  XUnmapWindow(probe, window);
  XSync(probe, False);
  return framed;
}

// Asks a child of the test's to end as a person's session would (or ends it as a crash would,
// with SIGKILL), and waits for it.
void stop(std::optional<Process>& process, int signal = SIGTERM) {
  if (!process) return;
  ::kill(static_cast<pid_t>(process->id()), signal);
  static_cast<void>(process->wait());
  process.reset();
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  const auto config = home_ / "config";
  std::filesystem::create_directories(config / "openbox");
  write_file(config / "openbox" / "rc.xml", kConfiguration);
  write_file(config / "openbox" / "menu.xml", kMenu);
  ProcessCommand command;
  command.program = "/usr/bin/openbox";
  command.arguments = {"--sm-disable", "--config-file", utf8(config / "openbox" / "rc.xml")};
  command.environment = {{"DISPLAY", display},
                         {"HOME", utf8(home_.path())},
                         {"XDG_CONFIG_HOME", utf8(config)},
                         {"XDG_CACHE_HOME", utf8(home_ / "cache")},
                         {"PATH", "/usr/bin:/bin"}};
  command.working_folder = home_.path();
  auto started = start_process(command);
  if (!started) return;
  process_.emplace(std::move(*started));
  probe_ = XOpenDisplay(display.c_str());
  if (probe_ == nullptr) return;
  running_ = eventually([&] { return frames_windows(probe_); }, 20s);
}

void WindowManager::kill() {
  stop(process_, SIGKILL);
  running_ = false;
}

WindowManager::~WindowManager() {
  stop(process_);
  if (probe_ != nullptr) XCloseDisplay(probe_);
}

ManagedDisplay::ManagedDisplay() {
  // Xvfb writes the display number it picked to descriptor 3 once it accepts connections.
  const auto number_file = folder_ / "display";
  ProcessCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c",
                       "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "
                       "-noreset 3>\"$1\"",
                       "sh", utf8(number_file)};
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  auto started = start_process(command);
  if (!started) return;
  server_.emplace(std::move(*started));
  std::string number;
  eventually(
      [&] {
        number = read_text(number_file);
        return !number.empty() && number.back() == '\n';
      },
      30s);
  if (number.empty() || !std::isdigit(static_cast<unsigned char>(number.front()))) return;
  number.pop_back();
  name_ = ":" + number;
  window_manager_.emplace(name_);
}

ManagedDisplay::~ManagedDisplay() {
  window_manager_.reset();
  stop(server_);
}

}  // namespace quorin::platform::testing
