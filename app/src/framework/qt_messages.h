// Qt's own messages. A fatal one must never abort: before the application is built it is the
// start-up failure; afterwards a broken invariant of the main thread.
#pragma once

#include <functional>
#include <string>

namespace quorin::framework {

using StartFailure = std::function<void(const std::string& description)>;

// Installs the handler; before the application exists. `start_failure` must end the process.
void install_qt_message_handler(StartFailure start_failure);

// From now on a fatal message is a broken invariant, not a start-up failure.
void mark_application_built();

}  // namespace quorin::framework
