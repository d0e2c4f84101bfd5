// Qt's own messages. A fatal one must never abort: before the application is built it is the
// start-up failure; afterwards a broken invariant of the main thread.
#pragma once

#include <functional>
#include <string>

namespace quorin::framework {

using StartFailure = std::function<void(const std::string& description)>;

// Installs the handler; before the application exists. `start_failure` must end the process.
void install_qt_message_handler(StartFailure start_failure);

// Leaves out the web engine's report of its start-up settings (its GL set-up and every switch it
// was given, info messages of "qt.webenginecontext"); the rules of QT_LOGGING_RULES and
// QT_LOGGING_CONF come after it and can bring the report back
// (QT_LOGGING_RULES=qt.webenginecontext.info=true). Its warnings stay. Main thread, before the
// application exists.
void quiet_engine_start_up_report();

// From now on a fatal message is a broken invariant, not a start-up failure.
void mark_application_built();

}  // namespace quorin::framework
