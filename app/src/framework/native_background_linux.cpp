#include <QGuiApplication>
#include <QWindow>

#include "framework/native_background.h"

// After the Qt headers: Xlib's macros clash with their names.
#include <X11/Xlib.h>

namespace quorin::framework {
namespace {

// One 8-bit channel placed into a visual's mask (TrueColor: contiguous bits).
unsigned long channel(int value, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return ((static_cast<unsigned long>(value) * top + 127) / 255) << shift;
}

}  // namespace

void set_native_background(QWindow& window, QRgb colour) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;  // not on X11: nothing to set
  Display* display = x11->display();
  const auto id = static_cast<::Window>(window.winId());
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.visual == nullptr) return;
  const Visual& visual = *attributes.visual;
  unsigned long pixel = channel(qRed(colour), visual.red_mask) |
                        channel(qGreen(colour), visual.green_mask) |
                        channel(qBlue(colour), visual.blue_mask);
  if (attributes.depth == 32) {
    // The bits outside the colour masks are alpha: opaque.
    pixel |= 0xffffffffUL & ~(visual.red_mask | visual.green_mask | visual.blue_mask);
  }
  XSetWindowBackground(display, id, pixel);
  // Out before Qt maps the window over its own connection.
  XFlush(display);
}

}  // namespace quorin::framework
