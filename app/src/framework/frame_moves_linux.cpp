#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <utility>

#include "framework/frame_moves.h"

namespace quorin::framework {
namespace {

constexpr std::uint8_t kSentEvent = 0x80;  // the bit of an event another client sent

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Errors of requests about windows that may be gone meanwhile are answers, not Qt's to report:
// each is taken here and dropped.
void drop_error(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  std::free(xcb_request_check(connection, cookie));
}

Reply<xcb_query_tree_reply_t> query_tree(xcb_connection_t* connection, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), &error));
  std::free(error);
  return tree;
}

Reply<xcb_translate_coordinates_reply_t> origin_on(xcb_connection_t* connection,
                                                   xcb_window_t window, xcb_window_t root) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), &error));
  std::free(error);
  return place;
}

}  // namespace

// Sees the events of Qt's own connection before Qt handles them, and leaves every one to Qt.
class FrameMoves::Filter : public QAbstractNativeEventFilter {
 public:
  Filter(xcb_connection_t* connection, xcb_window_t window, Handler moved)
      : connection_(connection), window_(window), moved_(std::move(moved)) {
    find_frame();
    qGuiApp->installNativeEventFilter(this);
  }

  ~Filter() override {
    if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
  }

  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~kSentEvent) {
      case XCB_REPARENT_NOTIFY: {
        // Qt selects the structure events of its own windows. A new parent places the window
        // anew on the screen, which Qt may not hear either.
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(message);
        if (reparent->window != window_) break;
        find_frame();
        tell_origin();
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        if (frame_ != XCB_NONE && configure->event == frame_ && configure->window == frame_) {
          tell_origin();
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  // The frame is the root's child that holds the window; none while the window is a child of
  // the root itself (no window manager, or not yet framed), whose moves Qt hears.
  void find_frame() {
    xcb_window_t top = window_;
    xcb_window_t root = XCB_NONE;
    for (;;) {
      const auto tree = query_tree(connection_, top);
      if (!tree) return;  // the window is gone
      root = tree->root;
      if (tree->parent == root || tree->parent == XCB_NONE) break;
      top = tree->parent;
    }
    root_ = root;
    const xcb_window_t frame = top == window_ ? XCB_NONE : top;
    if (frame == frame_) return;
    frame_ = frame;
    if (frame_ == XCB_NONE) return;
    // The frame before goes when the window manager lets the window go; its events, if any
    // still come, are not this frame's.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    drop_error(connection_,
               xcb_change_window_attributes_checked(connection_, frame_, XCB_CW_EVENT_MASK, &mask));
  }

  void tell_origin() {
    const auto place = origin_on(connection_, window_, root_);
    if (!place) return;  // the window is gone
    moved_({place->dst_x, place->dst_y});
  }

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t frame_ = XCB_NONE;
  Handler moved_;
};

FrameMoves::FrameMoves(std::uintptr_t window, Handler moved) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;  // not on X11: Qt hears every move
  filter_ = std::make_unique<Filter>(x11->connection(), static_cast<xcb_window_t>(window),
                                     std::move(moved));
}

FrameMoves::~FrameMoves() = default;

}  // namespace quorin::framework
