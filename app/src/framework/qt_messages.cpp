/*
 * Routes Qt's messages: a fatal one ends the process through stop_process before Qt can abort, and
 * the others go on to the handler that was installed before. The application_built flag picks the
 * fatal path and is never reset.
 */
#include "framework/qt_messages.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <mutex>

#include "framework/panic.h"

namespace quorin::framework {
namespace {

std::mutex handler_mutex;
StartFailure start_failure_handler;  // guarded by handler_mutex
QtMessageHandler previous_handler = nullptr;
std::atomic<bool> application_built{false};

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) previous_handler(type, context, message);
    return;
  }
  const std::string text = message.toStdString();
  if (!application_built.load()) {
    // Copied out so that the callback runs without the lock: a second fatal message raised inside
    // it would otherwise deadlock this thread.
    StartFailure stop;
    {
      std::lock_guard lock(handler_mutex);
      stop = start_failure_handler;
    }
    if (stop) stop(text);
    stop_process("the application could not start: " + text, kFatalExitCode);
  }
  stop_process("fatal: " + text, kFatalExitCode);
}

}  // namespace

void install_qt_message_handler(StartFailure start_failure) {
  {
    std::lock_guard lock(handler_mutex);
    start_failure_handler = std::move(start_failure);
  }
  QtMessageHandler previous = qInstallMessageHandler(&handle_message);
  // A repeated install gets handle_message itself back; storing that would make it call itself
  // without end.
  if (previous != &handle_message) previous_handler = previous;
}

void quiet_engine_start_up_report() {
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

void mark_application_built() {
  application_built.store(true);
}

}  // namespace quorin::framework
