#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "framework/end_signals.h"
#include "framework/panic.h"
#include "quorin/platform/os_error.h"

namespace quorin::framework {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read on the main thread. Never closed: a signal may come at any time
// until the process ends.
int signal_pipe[2] = {-1, -1};

// Set by the first signal, which asks for the exit; a later SIGTERM or SIGHUP is dropped, the
// exit being under way already (a session's end sends SIGTERM and at once SIGHUP, a closing
// terminal SIGHUP twice), and a system that wants the process gone sooner sends SIGKILL.
std::atomic<bool> signalled{false};
// Set by the first SIGINT: a second one, a person pressing Ctrl-C again, ends the process from
// the handler itself, whatever the main thread is doing meanwhile.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

extern "C" void record_end_signal(int signal) {
  if (signal == SIGINT && interrupted.exchange(true)) {
    // Blocked while this handler runs: the default action follows as it returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  if (signalled.exchange(true)) return;
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a request that the main thread has yet to read.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void watch_end_signals(const AppHandle& app, EndSignalHandler handler) {
  QObject* main_context = app.main_context("watch_end_signals");
  if (signal_pipe[0] >= 0) panic("the end signals are already watched");
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    panic("cannot watch the end signals: " + platform::os_error_text(platform::last_os_error()));
  }
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, main_context);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [app, handler = std::move(handler)] {
                     unsigned char received[16];
                     const ssize_t count = ::read(signal_pipe[0], received, sizeof received);
                     for (ssize_t i = 0; i < count; ++i) {
                       run_main_thread_callback([&] { handler(app, received[i]); });
                     }
                   });
  struct sigaction action = {};
  action.sa_handler = record_end_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace quorin::framework
