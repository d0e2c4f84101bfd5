// A top-level window with its own label, holding labelled web views. Main thread only.
//
// Qt draws a menu bar inside the window, so the window is a zero-margin column of an empty
// menu-bar slot over a content area: the web views live in the content area, and the inner size,
// the inner position and the resized events are the content area's.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/frame_moves.h"
#include "framework/geometry.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

struct Core;
class WebView;
struct WebViewOptions;

struct WindowOptions {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};  // of the content area
  std::optional<LogicalSize> min_inner_size;
  bool visible = true;
  // What the content area shows where no web view has painted yet, from the first frame on;
  // absent: the platform's default.
  std::optional<QColor> background;
};

class WindowEvent {
 public:
  enum class Kind {
    resized,
    moved,
    scale_factor_changed,
    focus_gained,
    focus_lost,
    close_requested,
    destroyed,
    theme_changed,
  };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // For close_requested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

class Window;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

class Window : public QWidget {
 public:
  // Made by AppHandle::create_window.
  Window(Core& core, const WindowOptions& options);
  ~Window() override;

  const std::string& label() const { return label_; }

  // The content area's size.
  PhysicalSize inner_size() const;
  double scale_factor() const;
  // The content area's origin on the screen.
  PhysicalPosition inner_position() const;
  // Minimized as Qt has it, or as the window manager has it already.
  bool is_minimized() const;
  // The native window's handle; 0 until the window is first shown.
  std::uintptr_t native_handle() const;

  void on_window_event(WindowEventHandler handler) { handler_ = std::move(handler); }

  // Adds a web view to the content area at its bounds; later ones lie above earlier ones where
  // they overlap.
  Result<WebView*, std::string> add_webview(const WebViewOptions& options);

  // Where web views live; the menu bar, once set, lies above it.
  QWidget& content() const { return *content_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void send(WindowEvent& event);
  void check_scale_factor();
  // Once Qt has made the native window (at the first show).
  void follow_native_window();
  // Follows the frames around the native window Qt has now; nothing while it has none.
  void follow_frame();

  Core& core_;
  std::string label_;
  QWidget* content_ = nullptr;  // owned by this window
  WindowEventHandler handler_;
  double last_scale_factor_ = 1.0;
  std::optional<QColor> background_;
  QPointer<QWindow> followed_;  // whose screen changes are followed
  // The moves a window manager makes by moving its frame, which Qt does not hear: the native
  // window's origin as the display server told it last, until Qt hears of a move itself.
  std::unique_ptr<FrameMoves> frame_moves_;
  std::optional<PhysicalPosition> frame_origin_;
};

}  // namespace quorin::framework
