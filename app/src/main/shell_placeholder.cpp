// Until the shell's own parts exist: the window shows the page alone.
#include "framework/asset_scheme.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "main/app_config.h"
#include "main/setup_hook.h"
#include "main/shell.h"

namespace quorin::app {

Result<void, std::string> start_desktop(const framework::AppHandle& app,
                                        const CommandLine& command_line,
                                        const std::shared_ptr<App>& state) {
  (void)command_line;
  (void)state;
  framework::WindowOptions options;
  options.label = "main";
  options.title = kProductName;
  options.inner_size = {1280, 860};
  options.min_inner_size = framework::LogicalSize{640, 560};
  framework::Window* window = QUORIN_TRY(app.create_window(options));
  framework::WebViewOptions page;
  page.label = "shell";
  page.url = framework::asset_url("index.html");
  const framework::PhysicalSize size = window->inner_size();
  page.bounds = {0, 0, size.width, size.height};
  framework::WebView* shell = QUORIN_TRY(window->add_webview(page));
  (void)shell;
  return {};
}

void on_run_event(const framework::AppHandle& app, framework::RunEvent& event) {
  (void)app;
  (void)event;
}

}  // namespace quorin::app
