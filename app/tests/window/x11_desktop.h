// What a person's desktop shows, read on an X11 connection of the test's own: the application's
// top-level windows with their properties, maps as they happen, and screen grabs.
#pragma once

#include <QImage>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace quorin::window_testing {

using namespace std::chrono_literals;

struct TopLevel {
  unsigned long id = 0;
  std::optional<std::uint32_t> pid;  // _NET_WM_PID
  std::string name;                  // WM_NAME
  bool mapped = false;
  int x = 0;  // of its inside, on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;  // WM_NORMAL_HINTS
};

class X11Desktop {
 public:
  // Opens `display`; from now on every map of a top-level window is counted.
  explicit X11Desktop(const std::string& display);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool open() const { return display_ != nullptr; }

  std::vector<TopLevel> top_levels();
  std::optional<TopLevel> find(unsigned long id);
  // The mapped top-level window of process `pid` named `name`.
  std::optional<TopLevel> wait_for_window(std::uint32_t pid, const std::string& name,
                                          std::chrono::milliseconds limit = 30s);
  // Top-level windows mapped since the connection opened.
  int maps_seen();

  // The screen's pixels inside the rectangle.
  QImage grab(int x, int y, int width, int height);

 private:
  _XDisplay* display_ = nullptr;
  int maps_ = 0;
};

// Saves `image` as build folder/window-shots/`name`.png and answers the path.
std::filesystem::path save_shot(const QImage& image, const std::string& name);

}  // namespace quorin::window_testing
