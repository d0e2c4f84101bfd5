// The layer's own X11 connection, used only under its mutex, and the plain reads and messages
// that every part of the layer makes on it. Writes are flushed, not synchronised, so no call
// waits for another client; only reads make a round trip.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorin::platform {

struct Atoms {
  Atom net_wm_pid = None;
  Atom wm_protocols = None;
  Atom wm_delete_window = None;
  Atom net_supported = None;
  Atom net_supporting_wm_check = None;
  Atom net_active_window = None;
  Atom net_frame_extents = None;
  Atom net_request_frame_extents = None;
};

struct Connection {
  Display* display = nullptr;
  Window root = None;
  Atoms atoms;
};

// Guards the connection and everything the layer keeps of the display's windows.
extern std::mutex connection_mutex;

// The connection, opened at the first call; null without a display. Call under the mutex.
const Connection* open_connection();

// Closes the connection open now; the next open_connection is to X display `name` (empty: the
// one DISPLAY names). Call under the mutex.
void use_display(const std::string& name);

// Runs `work` with the connection under the mutex; without a display answers `none`.
template <class Work, class Answer>
Answer with_connection(Answer none, Work work) {
  std::lock_guard lock(connection_mutex);
  const Connection* open = open_connection();
  if (open == nullptr) return none;
  return work(*open);
}

template <class Work>
void with_connection(Work work) {
  std::lock_guard lock(connection_mutex);
  if (const Connection* open = open_connection()) work(*open);
}

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// A property of 32-bit items of `type`; empty when absent or unreadable.
std::vector<unsigned long> long_property(const Connection& c, Window window, Atom property,
                                         Atom type, long max_items);

void send_client_message(const Connection& c, Window target, Window about, Atom type, long first,
                         long event_mask);

struct Geometry {
  int x = 0;  // of the border's outer corner, in the parent
  int y = 0;
  int width = 0;  // of the inside
  int height = 0;
  int border = 0;
};

std::optional<Geometry> geometry_of(const Connection& c, Window window);

bool exists(const Connection& c, Window window);

}  // namespace quorin::platform
