// How soon a person sees the shell page once the program starts, beside the floor that the same
// web engine sets: bench_window_floor, the same window with the same two web views in the same
// layout (the shell page's files, the fixture website) and no application logic. On a desktop of
// its own (private Xvfb 1280x900, D-Bus and keyring), against the fixture server, both programs
// run in alternating rounds, with the Games tab first (--games) and with the website tab first.
//
// The time of a run is from exec to the first screen grab that shows the shell page's own
// content. A second X connection grabs the program's top-level window on every Expose and every
// 16 ms. The shell page shows once its tab bar is drawn: the mark's green (#234b3a) fills at
// least 300 pixels of the bar's left 60 columns, and the bar's bottom line (#dce3d7) runs over at
// least 90 % of the window's width, one row above the website's view. No frame of a program
// that has not painted has either colour there: the window's background, a blank or black view,
// and the website (which starts below the bar) have neither.
//
// For each program: the median and the spread (lowest to highest) of that time, the median of
// the first map, the number of distinct top-level windows it mapped (the most in one run), the
// largest share of pure black (#000000) pixels in a grab from the first map until the page
// showed, and the median resident memory of its process tree one second after; then the line
// "window ratio R", the application's median over the floor's. A last row holds the website's
// page back for 5 s and reports when the application's window was mapped.
//
// The first run of each row and program is a warm-up and not counted; the grabs of the first
// counted run are kept as PNG files under the build folder (bench-shots/window-start).
// Run inside scripts/test-session: scripts/test-session build/dev/bench/bench_window_start
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png_file.h"
#include "quorin_window.h"

// After every other header: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::desktop_testing::Child;
using quorin::desktop_testing::DesktopSession;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kContentHeight = 860;  // the window's inner height at scale 1
constexpr int kTabBar = 44;
constexpr QRgb kMark = 0x234b3a;
constexpr QRgb kBarLine = 0xdce3d7;
constexpr auto kGrabEvery = 16ms;
constexpr auto kRunLimit = 30s;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;  // a window that went while it was read
}

// The content area's top row in a grab of the whole window: the menu bar lies above it.
int content_top(const QImage& shot) {
  return std::max(shot.height() - kContentHeight, 0);
}

bool shows_shell(const QImage& shot) {
  const int top = content_top(shot);
  if (shot.width() < 60 || shot.height() < top + kTabBar) return false;
  int mark = 0;
  for (int y = top; y < top + kTabBar; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < 60; ++x) mark += (line[x] & 0xffffff) == kMark;
  }
  const auto* bottom = reinterpret_cast<const QRgb*>(shot.constScanLine(top + kTabBar - 1));
  int rule = 0;
  for (int x = 0; x < shot.width(); ++x) rule += (bottom[x] & 0xffffff) == kBarLine;
  return mark >= 300 && rule * 10 >= shot.width() * 9;
}

double black_share(const QImage& shot) {
  if (shot.isNull()) return 0;
  std::int64_t black = 0;
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < shot.width(); ++x) black += (line[x] & 0xffffff) == 0;
  }
  return static_cast<double>(black) / (static_cast<double>(shot.width()) * shot.height());
}

// The resident memory of `root` and every process below it, in bytes.
std::uint64_t tree_resident(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* folder = opendir("/proc")) {
    while (dirent* entry = readdir(folder)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      parents[pid] = parent;
    }
    closedir(folder);
  }
  std::set<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.contains(parent) && tree.insert(pid).second) grew = true;
    }
  }
  std::uint64_t total = 0;
  for (const pid_t pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) total += std::stoull(line.substr(6)) * 1024;
    }
  }
  return total;
}

struct Grab {
  double ms = 0;
  QImage image;
};

struct Run {
  bool shown = false;
  double shown_ms = 0;
  double first_map_ms = 0;
  int windows = 0;
  double most_black = 0;
  std::uint64_t resident = 0;
  std::vector<Grab> grabs;  // kept when asked for
};

// A second X connection that follows one program's top-level windows from its start.
class Watch {
 public:
  explicit Watch(const std::string& display) {
    XSetErrorHandler(ignore_errors);
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) return;
    root_ = DefaultRootWindow(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Watch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Follows the program of `pid`, started at `started`, until its shell page shows or the limit
  // passes.
  Run follow(pid_t pid, Clock::time_point started, bool keep_grabs) {
    Run run;
    pid_ = pid;
    const auto deadline = started + kRunLimit;
    auto next_grab = Clock::now();
    bool mapped_once = false;
    while (Clock::now() < deadline) {
      bool grab_now = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        grab_now |= handle(event, run, started, mapped_once);
      }
      if (Clock::now() >= next_grab) {
        grab_now = true;
        next_grab = Clock::now() + kGrabEvery;
      }
      if (grab_now && current_ != 0) {
        const double at = milliseconds(Clock::now() - started);
        QImage shot = grab();
        if (!shot.isNull()) {
          run.most_black = std::max(run.most_black, black_share(shot));
          const bool shown = shows_shell(shot);
          if (keep_grabs) run.grabs.push_back({at, shot});
          if (shown) {
            run.shown = true;
            run.shown_ms = at;
            break;
          }
        }
      }
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_grab - Clock::now());
      pollfd ready{ConnectionNumber(display_), POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    }
    run.windows = static_cast<int>(mapped_.size());
    mapped_.clear();
    current_ = 0;
    return run;
  }

 private:
  // Whether the event asks for a grab.
  bool handle(const XEvent& event, Run& run, Clock::time_point started, bool& mapped_once) {
    switch (event.type) {
      case CreateNotify:
        if (event.xcreatewindow.parent == root_ && !event.xcreatewindow.override_redirect) {
          XSelectInput(display_, event.xcreatewindow.window, ExposureMask | StructureNotifyMask);
        }
        return false;
      case MapNotify: {
        if (event.xmap.event != root_ || event.xmap.override_redirect) return false;
        if (pid_of(event.xmap.window) != pid_) return false;
        mapped_.insert(event.xmap.window);
        current_ = event.xmap.window;
        if (!mapped_once) {
          mapped_once = true;
          run.first_map_ms = milliseconds(Clock::now() - started);
        }
        return true;
      }
      case UnmapNotify:
        if (event.xunmap.window == current_) current_ = 0;
        return false;
      case DestroyNotify:
        if (event.xdestroywindow.window == current_) current_ = 0;
        return false;
      case Expose:
        return event.xexpose.window == current_;
      default:
        return false;
    }
  }

  std::optional<std::uint32_t> pid_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::uint32_t> pid;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
      pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  QImage grab() {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, current_, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      return {};
    }
    XImage* image = XGetImage(display_, current_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage copy(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
      if (image->bits_per_pixel == 32) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(
            image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
        for (int x = 0; x < attributes.width; ++x) line[x] = (source[x] & 0xffffff) | 0xff000000u;
      } else {
        for (int x = 0; x < attributes.width; ++x) {
          line[x] = static_cast<QRgb>(XGetPixel(image, x, y) & 0xffffff) | 0xff000000u;
        }
      }
    }
    XDestroyImage(image);
    return copy;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom pid_atom_ = 0;
  std::optional<std::uint32_t> pid_;
  Window current_ = 0;
  std::set<Window> mapped_;
};

enum class Program { quorin, floor };

struct Row {
  const char* name;
  bool games;
};

class Bench {
 public:
  bool prepare() {
    if (!session_.ready() || !server_.running()) return false;
    fs::create_directories(floor_data_);
    return true;
  }

  // Holds the website's page back for this long on the application's next runs.
  void hold_website(std::chrono::milliseconds delay) {
    server_.script({{"method", "GET"},
                    {"path", "/quorin/"},
                    {"delayMs", delay.count()},
                    {"times", 100},
                    {"contentType", "text/html"},
                    {"body", "<!DOCTYPE html><title>Quorin</title><p>Late</p>"}});
  }

  std::optional<Run> run(Program program, bool games, bool keep_grabs) {
    Watch watch(session_.display());
    if (!watch.connected()) return std::nullopt;
    const auto started = Clock::now();
    Child child = start(program, games);
    Run run = watch.follow(child.pid(), started, keep_grabs);
    if (run.shown) {
      std::this_thread::sleep_for(1s);
      run.resident = tree_resident(child.pid());
    }
    ::kill(child.pid(), SIGTERM);
    if (!child.wait(15s)) child.kill();
    return run;
  }

 private:
  Child start(Program program, bool games) {
    if (program == Program::quorin) {
      std::vector<std::string> arguments = {"--fixture", server_.folder().string()};
      if (games) arguments.push_back("--games");
      return session_.start_quorin(arguments);
    }
    std::vector<std::string> arguments = {QUORIN_UI_DIR, server_.website(), floor_data_.string()};
    if (games) arguments.push_back("--games");
    return quorin::desktop_testing::start_child(QUORIN_WINDOW_FLOOR, arguments,
                                                session_.environment(), session_.folder());
  }

  DesktopSession session_{{.width = 1280, .height = 900, .own_bus = true}};
  quorin::testing::FixtureServer server_{{{}, std::chrono::seconds(1800)}};
  fs::path floor_data_ = session_.folder() / "floor-data";
};

struct Figures {
  std::vector<double> shown;
  std::vector<double> first_map;
  std::vector<double> resident;
  int windows = 0;
  double most_black = 0;

  void add(const Run& run) {
    shown.push_back(run.shown_ms);
    first_map.push_back(run.first_map_ms);
    resident.push_back(static_cast<double>(run.resident) / (1024.0 * 1024.0));
    windows = std::max(windows, run.windows);
    most_black = std::max(most_black, run.most_black);
  }

  void print(const char* name) const {
    std::printf(
        "  %-6s page shown: median %7.1f ms, spread %7.1f-%7.1f ms; first map median %6.1f ms; "
        "windows mapped %d; most black %5.1f %%; tree resident median %4.0f MiB\n",
        name, median(shown), *std::min_element(shown.begin(), shown.end()),
        *std::max_element(shown.begin(), shown.end()), median(first_map), windows, most_black * 100,
        median(resident));
  }
};

fs::path shots_folder() {
  return fs::path(QUORIN_BENCH_SHOTS_DIR) / "window-start";
}

void save_grabs(const Run& run, const std::string& name) {
  const fs::path folder = shots_folder();
  int index = 0;
  for (const Grab& grab : run.grabs) {
    char file[128];
    std::snprintf(file, sizeof file, "%s-%03d-%05.0fms.png", name.c_str(), index++, grab.ms);
    quorin::desktop_testing::write_png(folder / file, grab.image);
  }
}

double load_average() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

}  // namespace

int main() {
  Bench bench;
  if (!bench.prepare()) {
    std::fprintf(stderr, "the desktop or the fixture server could not be prepared\n");
    return 1;
  }
  std::error_code ignored;
  fs::remove_all(shots_folder(), ignored);  // the grabs of an earlier run
  std::printf("load average at the start %.2f\n", load_average());
  const Row rows[] = {{"games", true}, {"website", false}};
  for (const Row& row : rows) {
    Figures quorin;
    Figures floor;
    for (int round = -1; round < kRounds; ++round) {
      for (const Program program : {Program::quorin, Program::floor}) {
        const bool keep = round == 0;
        const auto run = bench.run(program, row.games, keep);
        const char* name = program == Program::quorin ? "quorin" : "floor";
        if (!run || !run->shown) {
          std::fprintf(stderr, "%s, %s tab first: the shell page did not show\n", name, row.name);
          return 1;
        }
        if (keep) save_grabs(*run, std::string(row.name) + "-" + name);
        if (round < 0) continue;
        (program == Program::quorin ? quorin : floor).add(*run);
      }
    }
    std::printf("%s tab first, %d rounds:\n", row.name, kRounds);
    quorin.print("quorin");
    floor.print("floor");
    const double ratio = median(quorin.shown) / median(floor.shown);
    if (row.games) {
      std::printf("window ratio %.2f\n", ratio);
    } else {
      std::printf("website tab first: window ratio %.2f\n", ratio);
    }
  }

  bench.hold_website(5s);
  std::vector<double> maps;
  for (int round = 0; round < 3; ++round) {
    const auto run = bench.run(Program::quorin, false, false);
    if (!run) return 1;
    maps.push_back(run->first_map_ms);
  }
  std::printf("website held back 5 s: first map median %.1f ms, latest %.1f ms\n", median(maps),
              *std::max_element(maps.begin(), maps.end()));
  std::printf("load average at the end %.2f\n", load_average());
  return 0;
}
