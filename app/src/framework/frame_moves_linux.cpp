#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/frame_moves.h"

namespace quorin::framework {
namespace {

constexpr std::uint8_t kSentEvent = 0x80;  // the bit of an event another client sent
constexpr std::uint32_t kIconicState = 3;  // WM_STATE's IconicState
constexpr std::uint32_t kMostStates = 64;  // of _NET_WM_STATE, far more than any manager sets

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

// The reply to a request made with `cookie`, read by `read`; none on an error, which is taken
// here and dropped as above.
template <typename T, typename Cookie>
Reply<T> reply_of(xcb_connection_t* connection,
                  T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(read(connection, cookie, &error));
  std::free(error);
  return reply;
}

Reply<xcb_query_tree_reply_t> query_tree(xcb_connection_t* connection, xcb_window_t window) {
  return reply_of(connection, xcb_query_tree_reply, xcb_query_tree(connection, window));
}

Reply<xcb_translate_coordinates_reply_t> origin_on(xcb_connection_t* connection,
                                                   xcb_window_t window, xcb_window_t root) {
  return reply_of(connection, xcb_translate_coordinates_reply,
                  xcb_translate_coordinates(connection, window, root, 0, 0));
}

xcb_atom_t atom_named(xcb_connection_t* connection, std::string_view name) {
  const auto reply = reply_of(
      connection, xcb_intern_atom_reply,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  return reply ? reply->atom : XCB_NONE;
}

// The 32-bit items of a property; none when it is absent or of another type or format.
std::vector<std::uint32_t> items_of(xcb_connection_t* connection,
                                    xcb_get_property_cookie_t cookie) {
  const auto reply = reply_of(connection, xcb_get_property_reply, cookie);
  if (!reply || reply->format != 32) return {};
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return {items, items + count};
}

}  // namespace

// Sees the events of Qt's own connection before Qt handles them, and leaves every one to Qt.
class FrameMoves::Filter : public QAbstractNativeEventFilter {
 public:
  Filter(xcb_connection_t* connection, xcb_window_t window, Handler moved)
      : connection_(connection),
        window_(window),
        moved_(std::move(moved)),
        wm_state_(atom_named(connection, "WM_STATE")),
        net_wm_state_(atom_named(connection, "_NET_WM_STATE")),
        hidden_(atom_named(connection, "_NET_WM_STATE_HIDDEN")) {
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
        if (frame_ == XCB_NONE) break;
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        // A frame that cuts the window off is being animated, or is resized ahead of the
        // window: Qt hears the window's own resize that follows, and reads its place then.
        if (configure->event == frame_ && configure->window == frame_) {
          frame_moved(configure->width, configure->height);
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

  // Only while a window manager holds the window: one that ended left its marks behind on a
  // window that the server has given back to the root and shown.
  bool iconified() const {
    if (frame_ == XCB_NONE) return false;
    const auto state_cookie = xcb_get_property(connection_, 0, window_, wm_state_, wm_state_, 0, 1);
    const auto net_state_cookie =
        xcb_get_property(connection_, 0, window_, net_wm_state_, XCB_ATOM_ATOM, 0, kMostStates);
    const auto state = items_of(connection_, state_cookie);
    const auto net_state = items_of(connection_, net_state_cookie);
    if (!state.empty() && state.front() == kIconicState) return true;
    return hidden_ != XCB_NONE &&
           std::find(net_state.begin(), net_state.end(), hidden_) != net_state.end();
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

  // Tells the window's origin when the frame, `width` by `height` inside, holds the whole window
  // with its border. The three reads go out together: one round trip.
  void frame_moved(std::uint16_t width, std::uint16_t height) {
    const auto geometry_cookie = xcb_get_geometry(connection_, window_);
    const auto inside_cookie = xcb_translate_coordinates(connection_, window_, frame_, 0, 0);
    const auto origin_cookie = xcb_translate_coordinates(connection_, window_, root_, 0, 0);
    const auto geometry = reply_of(connection_, xcb_get_geometry_reply, geometry_cookie);
    const auto inside = reply_of(connection_, xcb_translate_coordinates_reply, inside_cookie);
    const auto origin = reply_of(connection_, xcb_translate_coordinates_reply, origin_cookie);
    if (!geometry || !inside || !origin) return;  // the window is gone
    const int border = geometry->border_width;
    const bool holds = inside->dst_x - border >= 0 && inside->dst_y - border >= 0 &&
                       inside->dst_x + geometry->width + border <= width &&
                       inside->dst_y + geometry->height + border <= height;
    if (holds) moved_({origin->dst_x, origin->dst_y});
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
  xcb_atom_t wm_state_;
  xcb_atom_t net_wm_state_;
  xcb_atom_t hidden_;
};

FrameMoves::FrameMoves(std::uintptr_t window, Handler moved) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;  // not on X11: Qt hears every move
  filter_ = std::make_unique<Filter>(x11->connection(), static_cast<xcb_window_t>(window),
                                     std::move(moved));
}

FrameMoves::~FrameMoves() = default;

bool FrameMoves::iconified() const {
  return filter_ && filter_->iconified();
}

}  // namespace quorin::framework
