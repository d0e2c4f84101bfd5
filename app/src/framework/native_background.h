// What the system shows in a native window before the application's first frame. Main thread.
#pragma once

#include <QRgb>

class QWindow;

namespace quorin::framework {

// Has the system fill the window with `colour` wherever it is shown or uncovered and not yet
// painted: X11 otherwise shows what lay under the window (black on a bare X server) until the
// first frame. `window` has its native window.
void set_native_background(QWindow& window, QRgb colour);

}  // namespace quorin::framework
