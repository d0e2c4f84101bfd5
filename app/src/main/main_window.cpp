#include "main/main_window.h"

#include <QColor>

#include "framework/asset_scheme.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "main/app_state.h"
#include "main/page_events.h"
#include "main/sign_out_reset.h"
#include "main/status_snapshot.h"
#include "main/tabs.h"
#include "main/window_events.h"
#include "website/certificate_policy.h"
#include "website/navigation.h"
#include "website/quorin_tab.h"

namespace quorin::app {

website::ShellActions shell_actions(const framework::AppHandle& app) {
  website::ShellActions actions;
  actions.start_sign_out = [app] { sign_out_thread(app); };
  actions.open_in_browser = [app](const QUrl& address) { open_in_browser(app, address); };
  actions.set_tab = [app](bool games) { set_tab(app, games); };
  return actions;
}

bool allow_page_navigation(const QUrl& address) {
  // Scheme and host both: either alone would let the page that holds the command channel move
  // to another host under our scheme, or to our host under another scheme.
  return framework::is_asset_origin(address);
}

Result<void, std::string> create_main_window(const framework::AppHandle& app) {
  const std::shared_ptr<App> state = app.state<App>();
  if (state->webview_args) QUORIN_TRY_VOID(app.set_engine_arguments(*state->webview_args));

  framework::WindowOptions options;
  options.label = kMainWindowLabel;
  options.title = product_name(app.context().config);
  options.inner_size = {kMainWindowWidth, kMainWindowHeight};
  options.min_inner_size = framework::LogicalSize{kMainWindowMinWidth, kMainWindowMinHeight};
  options.background = QColor::fromRgb(kPageBackground);
  // Shown once both views are in it: its native window is then made once, for their surface.
  options.visible = false;
  framework::Window* window = QUORIN_TRY(app.create_window(options));

  const framework::PhysicalSize size = window->inner_size();

  framework::WebViewOptions page;
  page.label = kShellLabel;
  page.url = framework::asset_url("index.html");
  page.bounds = {0, 0, size.width, size.height};
  page.data_directory = state->webview_folder;
  page.on_navigation = allow_page_navigation;
  page.fixed_zoom = true;  // its tab bar must stay as high as the website's offset
  page.background = QColor::fromRgb(kPageBackground);
  QUORIN_TRY(window->add_webview(page));

  const website::ShellActions actions = shell_actions(app);
  framework::WebViewOptions site;
  site.label = website::kQuorinTabLabel;
  site.url = state->website->site;
  site.bounds = website_bounds(size, window->scale_factor());
  site.data_directory = state->webview_folder;
  site.on_navigation = [actions, website = state->website](const QUrl& address) {
    return website::on_tab_navigation(actions, *website, address);
  };
  site.on_new_window = [actions](const QUrl& address) {
    website::new_window_handler(actions, address);
  };
  site.on_certificate_error = website::website_certificate_policy(state->website);
  site.unknown_url_schemes = QWebEngineSettings::DisallowUnknownUrlSchemes;
  site.background = QColor::fromRgb(kPageBackground);
  QUORIN_TRY(window->add_webview(site));

  window->on_window_event(
      [app](framework::Window&, framework::WindowEvent& event) { on_window_event(app, event); });
  layout_tabs(app);
  window->show();
  return {};
}

}  // namespace quorin::app
