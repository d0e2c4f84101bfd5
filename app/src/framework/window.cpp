#include "framework/window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "framework/core.h"
#include "framework/native_background.h"
#include "framework/panic.h"
#include "framework/webview.h"

namespace quorin::framework {
namespace {

std::uint32_t to_physical(int logical, double scale) {
  const double value = std::round(static_cast<double>(logical) * scale);
  return value <= 0 ? 0u : static_cast<std::uint32_t>(value);
}

std::int32_t to_physical_signed(int logical, double scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(logical) * scale));
}

}  // namespace

Window::Window(Core& core, const WindowOptions& options)
    : QWidget(nullptr), core_(core), label_(options.label), background_(options.background) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(options.title));
  // The menu-bar slot of the layout stays empty until a menu is set.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  content_ = new QWidget(this);
  column->addWidget(content_);
  content_->installEventFilter(this);
  if (background_) {
    QPalette palette = content_->palette();
    palette.setColor(QPalette::Window, *background_);
    content_->setPalette(palette);
    content_->setAutoFillBackground(true);
  }
  if (options.min_inner_size) {
    content_->setMinimumSize(static_cast<int>(std::lround(options.min_inner_size->width)),
                             static_cast<int>(std::lround(options.min_inner_size->height)));
  }
  resize(static_cast<int>(std::lround(options.inner_size.width)),
         static_cast<int>(std::lround(options.inner_size.height)));
  // No native window yet: one made before the web views are in the window would be made anew
  // for their surface when they are added.
  last_scale_factor_ = devicePixelRatioF();
}

Window::~Window() {
  WindowEvent event(WindowEvent::Kind::destroyed);
  send(event);
  core_.window_destroyed(label_);
}

PhysicalSize Window::inner_size() const {
  const double scale = scale_factor();
  return {to_physical(content_->width(), scale), to_physical(content_->height(), scale)};
}

double Window::scale_factor() const {
  return devicePixelRatioF();
}

PhysicalPosition Window::inner_position() const {
  const double scale = scale_factor();
  if (frame_origin_) {
    const QPoint offset = content_->mapTo(this, QPoint(0, 0));
    return {frame_origin_->x + to_physical_signed(offset.x(), scale),
            frame_origin_->y + to_physical_signed(offset.y(), scale)};
  }
  const QPoint origin = content_->mapToGlobal(QPoint(0, 0));
  return {to_physical_signed(origin.x(), scale), to_physical_signed(origin.y(), scale)};
}

bool Window::is_minimized() const {
  // The window manager's own state first: Qt's comes after events that a caller may be
  // handling now (a move of an iconify's animation), and a player's window shown in between
  // would restore the whole window.
  return (frame_moves_ && frame_moves_->iconified()) || isMinimized();
}

std::uintptr_t Window::native_handle() const {
  // Not winId(), which would make the native window.
  return static_cast<std::uintptr_t>(internalWinId());
}

Result<WebView*, std::string> Window::add_webview(const WebViewOptions& options) {
  core_.require_main_thread("add_webview");
  if (core_.webviews.contains(options.label)) {
    return unexpected("a web view labelled " + options.label + " already exists");
  }
  QWebEngineProfile* profile = core_.profile_for(options.data_directory);
  auto* view = new WebView(core_, *this, options, profile);
  core_.webviews[options.label] = view;
  view->show();
  return view;
}

void Window::send(WindowEvent& event) {
  if (!handler_) return;
  run_main_thread_callback([&] { handler_(*this, event); });
}

void Window::follow_native_window() {
  QWindow* native = windowHandle();
  if (native == nullptr) return;
  if (background_) set_native_background(*native, background_->rgb());
  if (native == followed_) return;
  followed_ = native;
  QObject::connect(native, &QWindow::screenChanged, this, [this] { check_scale_factor(); });
  check_scale_factor();
}

void Window::follow_frame() {
  frame_moves_.reset();
  frame_origin_.reset();
  if (internalWinId() == 0) return;
  frame_moves_ = std::make_unique<FrameMoves>(native_handle(), [this](PhysicalPosition origin) {
    frame_origin_ = origin;
    WindowEvent moved(WindowEvent::Kind::moved);
    send(moved);
  });
}

void Window::check_scale_factor() {
  const double scale = devicePixelRatioF();
  if (scale == last_scale_factor_) return;
  last_scale_factor_ = scale;
  WindowEvent event(WindowEvent::Kind::scale_factor_changed);
  send(event);
}

bool Window::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WinIdChange) {
    // Qt made the native window (or made it anew, or took it down): its handle is told like a
    // move.
    follow_frame();
    if (internalWinId() != 0) follow_native_window();
    WindowEvent moved(WindowEvent::Kind::moved);
    send(moved);
  }
  return handled;
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_) {
    if (event->type() == QEvent::Resize) {
      check_scale_factor();
      WindowEvent resized(WindowEvent::Kind::resized);
      send(resized);
    } else if (event->type() == QEvent::Move) {
      // A menu bar set above the content area moves it inside the window.
      WindowEvent moved(WindowEvent::Kind::moved);
      send(moved);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Window::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  frame_origin_.reset();  // Qt has the window's place again
  WindowEvent moved(WindowEvent::Kind::moved);
  send(moved);
}

void Window::closeEvent(QCloseEvent* event) {
  WindowEvent close(WindowEvent::Kind::close_requested);
  send(close);
  if (close.close_prevented()) {
    event->ignore();
    return;
  }
  event->accept();
}

void Window::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::ActivationChange: {
      WindowEvent focus(isActiveWindow() ? WindowEvent::Kind::focus_gained
                                         : WindowEvent::Kind::focus_lost);
      send(focus);
      break;
    }
    case QEvent::WindowStateChange: {
      // Windows reports minimizing and restoring as resizes; so do we.
      WindowEvent resized(WindowEvent::Kind::resized);
      send(resized);
      break;
    }
    case QEvent::ThemeChange: {
      WindowEvent theme(WindowEvent::Kind::theme_changed);
      send(theme);
      break;
    }
    default:
      break;
  }
}

}  // namespace quorin::framework
