// A labelled web view inside a window. Main thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.h"
#include "framework/webview_proxy.h"
#include "quorin/platform/result.h"

class QWebEngineProfile;

namespace quorin::framework {

class Bridge;
struct Core;
class Window;

struct WebViewOptions {
  std::string label;
  QUrl url;
  PhysicalRect bounds;
  // The engine's user-data folder; absent: the framework's default location.
  std::optional<std::filesystem::path> data_directory;
  // Asked before every main-frame navigation; answers whether it may go ahead.
  std::function<bool(const QUrl&)> on_navigation;
  // Told of every new-window request; no window ever opens inside the application.
  std::function<void(const QUrl&)> on_new_window;
  // Asked about a certificate the engine does not trust (the chain, leaf first): whether to go
  // on. Absent: every such certificate is refused, as the engine does by default.
  std::function<bool(const QUrl&, const QList<QSslCertificate>&)> on_certificate_error;
  // Placed into every document of this web view at its creation, after the global scripts.
  std::vector<std::string> initialization_scripts;
  // The zoom stays 1: Ctrl with the wheel changes nothing.
  bool fixed_zoom = false;
  // What a link to a scheme the engine does not handle does; absent: the engine's default.
  std::optional<QWebEngineSettings::UnknownUrlSchemePolicy> unknown_url_schemes;
  // What the view shows before and under its page's own background; absent: the engine's
  // default (white).
  std::optional<QColor> background;
};

class WebView : public QWebEngineView {
 public:
  // Made by Window::add_webview.
  WebView(Core& core, Window& window, const WebViewOptions& options, QWebEngineProfile* profile);
  ~WebView() override;

  const std::string& label() const { return label_; }
  Window& window() const { return window_; }

  void set_bounds(const PhysicalRect& bounds);
  void set_focus();
  Result<void, std::string> navigate(const QUrl& url);
  void reload_page();
  QUrl current_url() const;
  // The address of the document the view shows (the history's current entry): unlike
  // current_url(), not yet the target of a load that has not committed. Empty before the
  // first commit.
  QUrl committed_url() const;

  // Runs a script in the page's main world; `done` gets the completion value as JSON text on
  // the main thread ("null" for a value without a JSON form and for a script that throws).
  void eval(const std::string& script, std::function<void(std::string json)> done);
  // The same in the given world.
  void eval(ScriptWorld world, const std::string& script,
            std::function<void(std::string json)> done);

  // Whether this web view carries the command channel (only if the capability names it).
  bool has_channel() const { return bridge_ != nullptr; }
  // Hands an event to the page's listeners; dropped when none listens.
  void deliver_event(const std::string& name, const std::string& payload_json);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Core& core_;
  Window& window_;
  std::string label_;
  bool fixed_zoom_ = false;
  Bridge* bridge_ = nullptr;  // owned by the page
};

}  // namespace quorin::framework
