// The real page (its embedded files, the asset scheme, the channel and the capability) in a
// real window under the display, against the application double. A session runs in a process
// of its own (the framework runs once per process): `run_page_session` builds the application,
// opens the window, runs the test body on the main thread and ends the process with 0 when the
// running test recorded no failure, else 1, after printing the failures to stderr.
#pragma once

#include <QImage>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "testing/app_double.h"

namespace quorin::testing {

class PageSession;

struct PageSessionOptions {
  double width = 1280;  // the window's inner size, logical pixels
  double height = 860;
  // The web view's label; only "shell" carries the channel.
  std::string label = "shell";
};

using PageBody = std::function<void(PageSession& page)>;

[[noreturn]] void run_page_session(PageSessionOptions options, PageBody body);

// Runs `body` in a page session of its own (a child process) and expects no failure in it.
void expect_page_session(const PageSessionOptions& options, const PageBody& body);

// What line() reads for a message line of that text and tone ("good", "bad" or none).
nlohmann::json message_line(const std::string& text, const char* tone = nullptr);

// Where the screenshots go: "page-shots" in the build folder.
std::filesystem::path page_shots_folder();

class PageSession {
 public:
  PageSession(AppDouble& app, framework::AppHandle handle, framework::Window& window,
              framework::WebView& view);

  AppDouble& app;
  framework::AppHandle handle;
  framework::Window& window;
  framework::WebView& view;

 private:
  class RequestLog;
  RequestLog* request_log_;  // owned by the web view's profile

 public:
  // Every address the web view requested since the session began, in order.
  std::vector<std::string> requests() const;

  // Loads the page afresh (forgetting the recorded calls) and waits until its start has made
  // its calls: app_update_status and games_status, then identity_check and games_status again
  // when the snapshot names the Games tab.
  void open();

  // Runs the event loop until `done` holds; false when `limit` passes first.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until `command` has been called more than `seen` times.
  bool wait_for_call(std::string_view command, std::size_t seen);

  // The page has handled everything sent to it so far: a "status" event goes out and the
  // refresh it causes arrives. That refresh is held unanswered, so it changes nothing; a call
  // the page made before it (a refresh of its own) has arrived too.
  void settle();
  // Makes `snapshot` the application's state and waits until the page has rendered it.
  void render(const Snapshot& snapshot);
  // Sends "app-update" with `status` (the snapshot carries it too) and waits until it is handled.
  void render_update(const updates::UpdateStatus& status);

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

  // The window's pixels, saved as page-shots/<name>.png.
  QImage screenshot(const std::string& name);
  // Where the element lies in the screenshot, in physical pixels.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box box(std::string_view id);
};

}  // namespace quorin::testing
