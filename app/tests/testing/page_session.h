// The real page (its embedded files, the asset scheme, the channel and the capability) in a
// real window under the display, against the application double. A session runs in a process
// of its own (the framework runs once per process): `run_page_session` builds the application,
// opens the window, runs the test body on the main thread and ends the process with the
// running test's verdict (finish_session).
#pragma once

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
#include "testing/page_driver.h"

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

class PageSession : public PageDriver {
 public:
  PageSession(AppDouble& app, framework::AppHandle handle, framework::Window& window,
              framework::WebView& view);

  AppDouble& app;
  framework::AppHandle handle;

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
};

}  // namespace quorin::testing
