#include "framework/native_background.h"

namespace quorin::framework {

// Nothing to set: Windows leaves the first frame to Qt.
void set_native_background(QWindow&, QRgb) {}

}  // namespace quorin::framework
