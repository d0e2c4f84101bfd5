// Events of the application's run, given to the run-event handler on the main thread.
#pragma once

#include <functional>
#include <optional>

#include "framework/app_handle.h"

namespace quorin::framework {

// The exit code of a restart request, which cannot be held back.
inline constexpr int kRestartExitCode = 2147483647;

class RunEvent {
 public:
  enum class Kind {
    ready,           // the setup hook has run inside the event loop
    exit_requested,  // an exit request (with its code) or the last window closed (no code)
    exit,            // the event loop has ended; the process ends after this
  };

  explicit RunEvent(Kind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}

  Kind kind() const { return kind_; }
  std::optional<int> code() const { return code_; }

  // Holds an exit request back; a restart request goes ahead regardless.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(const AppHandle& app, RunEvent& event)>;

}  // namespace quorin::framework
