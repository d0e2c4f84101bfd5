// A person's hands and eyes on a page in a web view of a real window: scripts run in the page
// and read back through JSON, clicks, real keys on the view's focus proxy, focus, and
// screenshots. Main thread only; every wait runs the event loop.
#pragma once

#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace quorin::testing {

// Where the screenshots go: "page-shots" in the build folder.
std::filesystem::path page_shots_folder();

// What line() reads for a message line of that text and tone ("good", "bad" or none).
nlohmann::json message_line(const std::string& text, const char* tone = nullptr);

// Prints the running test's failures so far to stderr (the parent shows a child's stderr);
// answers whether there were any.
bool print_failures();
// Ends the application of a session's process with 0 when the running test recorded no failure,
// else 1, after printing its failures.
void finish_session(const framework::AppHandle& app);
// A session that has not ended after `limit` prints its failures and stops with exit code 3.
void stop_session_after(std::chrono::seconds limit);

class PageDriver {
 public:
  PageDriver(framework::Window& page_window, framework::WebView& page_view)
      : window(page_window), view(page_view) {}

  framework::Window& window;
  framework::WebView& view;

  // Runs the event loop until `done` holds; false when `limit` passes first.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The value of a JavaScript expression, through JSON.
  nlohmann::json eval(std::string_view expression);
  // {"text", "hidden", "disabled", "className", "shown"} of the element with that id.
  nlohmann::json element(std::string_view id);
  std::string text(std::string_view id);
  bool shown(std::string_view id);
  // A status or message line: [its text, its class].
  nlohmann::json line(std::string_view id);
  void click(std::string_view id);

  // A real key press on the web view's focus proxy.
  void key(int key, int modifiers = 0);
  // Moves the keyboard focus into the page, onto the element with that id.
  void focus(std::string_view id);
  // The id of the focused element ("" for the body or none).
  std::string focused();

  // The window's pixels, drawn from the window itself (another window cannot cover them),
  // saved as page-shots/<name>.png.
  QImage screenshot(const std::string& name);
  // The whole screen as the X server holds it, other windows included (a player's over the
  // stage), saved as page-shots/<name>.png.
  QImage screen_shot(const std::string& name);

  // Where the element lies in the window, in physical pixels.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box box(std::string_view id);

 private:
  // Waits two animation frames and a moment, so the pixels show what was just rendered.
  void let_it_paint();
  QImage save(const QImage& image, const std::string& name);
};

}  // namespace quorin::testing
