/*
 * Finds a call's command by name in a fixed table and runs its handler, either at once on the
 * calling thread or in a spawned task. A handler fetches App where it needs it, reads the
 * arguments, calls a body or a task function and answers through the call's responder. A failed
 * lookup or read has already rejected the call, so the handler then just returns. The bodies are
 * passed in, so the same table works over whichever set the caller supplies.
 */
#include "main/page_commands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/async_runtime.h"
#include "main/command_tasks.h"
#include "main/shell.h"
#include "updates/update_status.h"
#include "updates/update_status_cell.h"

namespace quorin::app {
namespace {

using framework::Invoke;

// Reads one argument into `out`; a missing or mistyped one rejects the call.
template <class T>
bool read(const Invoke& call, Result<T, std::string> argument, T& out) {
  // The rejection is sent here, so a caller that gets false must return without answering again.
  // `out` keeps its old value then.
  if (!argument) {
    call.responder.reject(argument.error());
    return false;
  }
  out = std::move(argument).value();
  return true;
}

// The App the framework manages; without it the call is rejected and null comes back.
std::shared_ptr<App> managed_app(const Invoke& call) {
  std::shared_ptr<App> state = call.app.try_state<App>();
  if (!state) call.responder.reject(call.state_not_managed_message("App"));
  return state;
}

void answer(const Invoke& call, const Result<void, std::string>& done) {
  if (done) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(done.error());
  }
}

// For results that carry a value. Result<void> goes to the plain overload above, which is
// preferred to a template and answers null.
template <class T>
void answer(const Invoke& call, const Result<T, std::string>& done) {
  // This tests whether the work succeeded, not the value it gave: a room that closed without a
  // save holds false and still resolves, with false as the answer.
  if (done) {
    call.responder.resolve(*done);
  } else {
    call.responder.reject(done.error());
  }
}

// The update status keeps its declared member order as an answer.
void answer_update_status(const Invoke& call, const updates::UpdateStatus& status) {
  call.responder.resolve_ordered(updates::update_status_json(status));
}

// Main thread.

void show_tab(const CommandBodies& bodies, Invoke& call) {
  std::string tab;
  if (!read(call, call.string_arg("tab"), tab)) return;
  answer(call, bodies.show_tab(call.app, tab));
}

void sign_out(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer(call, bodies.sign_out(call.app, *state));
}

void set_modal(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  bool open = false;
  // App is tested first and the argument is read only when it is there, so a call without App is
  // rejected once and not a second time for "open".
  if (!state || !read(call, call.bool_arg("open"), open)) return;
  bodies.set_modal(call.app, *state, open);
  call.responder.resolve(nullptr);
}

void room_stage(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  // The chain stops at the first failure, so a call with both "y" and "width" missing is rejected
  // once, for "y", and the room window is not moved.
  if (!state || !read(call, call.number_arg("x"), x) || !read(call, call.number_arg("y"), y) ||
      !read(call, call.number_arg("width"), width) ||
      !read(call, call.number_arg("height"), height) ||
      !read(call, call.bool_arg("visible"), visible)) {
    return;
  }
  bodies.place_room_window(*state->room, x, y, width, height, visible);
  call.responder.resolve(nullptr);
}

void games_status(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  call.responder.resolve(bodies.build_status_snapshot(call.app, *state));
}

void games_use_previous(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  // The switch comes before the snapshot, so the page gets the status as it stands afterwards; a
  // refused switch answers with its error alone.
  if (auto switched = state->games->use_previous_version(); !switched) {
    call.responder.reject(switched.error());
    return;
  }
  call.responder.resolve(bodies.build_status_snapshot(call.app, *state));
}

void app_update_status(const CommandBodies&, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer_update_status(call, updates::update_status_snapshot(state->update_status));
}

void app_update_cancel(const CommandBodies&, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  // The request goes first and the status is read after it, so the answer can already reflect the
  // cancel. A refusal sends the fixed text and no status.
  if (!updates::request_update_cancel(state->update_status)) {
    call.responder.reject(kUpdateCancelRefused);
    return;
  }
  answer_update_status(call, updates::update_status_snapshot(state->update_status));
}

// Task threads.

void games_play(const CommandBodies& bodies, Invoke& call) {
  // Held until the handler returns: the task function takes App by reference, and this pointer
  // keeps it alive while the work runs. The other task handlers do the same.
  const auto state = managed_app(call);
  if (!state) return;
  call.responder.resolve(games_play_task(bodies, call.app, *state));
}

void room_leave(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer(call, room_leave_task(bodies, *state));
}

void games_update(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer(call, games_update_task(bodies, call.app, *state));
}

void identity_check(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer(call, identity_check_task(bodies, call.app, *state));
}

void app_update_check(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  if (!state) return;
  answer_update_status(call, bodies.check_update_task(call.app, *state));
}

void app_update_install(const CommandBodies& bodies, Invoke& call) {
  const auto state = managed_app(call);
  // An empty optional is a successful read too, and the install body receives it as it is; only a
  // failed read rejects the call.
  std::optional<std::string> version;
  if (!state || !read(call, call.optional_string_arg("version"), version)) return;
  auto installed = bodies.install_update_task(call.app, *state, version);
  if (!installed) {
    call.responder.reject(installed.error());
    return;
  }
  answer_update_status(call, *installed);
}

// Decides the thread a handler runs on. Handlers that wait for blocking jobs belong to `task`: on
// the main thread they would hold up the website tab's answers that some of those jobs need.
enum class Runs { main_thread, task };

struct Row {
  std::string_view name;
  Runs runs;
  void (*run)(const CommandBodies& bodies, Invoke& call);
};

// Kept in step with kAppCommands by hand: a name granted there but absent here is still reported
// as not handled. Names are unique, so the order of rows does not change which one is found.
constexpr Row kRows[] = {
    {"show_tab", Runs::main_thread, show_tab},
    {"sign_out", Runs::main_thread, sign_out},
    {"set_modal", Runs::main_thread, set_modal},
    {"room_stage", Runs::main_thread, room_stage},
    {"games_status", Runs::main_thread, games_status},
    {"games_use_previous", Runs::main_thread, games_use_previous},
    {"app_update_status", Runs::main_thread, app_update_status},
    {"app_update_cancel", Runs::main_thread, app_update_cancel},
    {"games_play", Runs::task, games_play},
    {"room_leave", Runs::task, room_leave},
    {"games_update", Runs::task, games_update},
    {"identity_check", Runs::task, identity_check},
    {"app_update_check", Runs::task, app_update_check},
    {"app_update_install", Runs::task, app_update_install},
};

}  // namespace

bool dispatch_page_command(const std::shared_ptr<const CommandBodies>& bodies, Invoke& call) {
  const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                [&](const Row& each) { return each.name == call.command; });
  // The call is left unanswered and unmoved here, so the caller can still reject it.
  if (row == std::end(kRows)) return false;
  if (row->runs == Runs::main_thread) {
    row->run(*bodies, call);
    return true;
  }
  // Nobody keeps the task: a second call of the same command runs beside the first.
  framework::spawn_task(
      [bodies, run = row->run, call = std::move(call)]() mutable { run(*bodies, call); });
  // True means taken, not answered: the call has moved into the task, which responds later, so the
  // caller must not use it any more. The task also holds its own share of `bodies`, which
  // therefore outlives this function.
  return true;
}

framework::InvokeHandler page_command_handler(std::shared_ptr<const CommandBodies> bodies) {
  return [bodies = std::move(bodies)](Invoke& call) { return dispatch_page_command(bodies, call); };
}

bool dispatch_app_command(Invoke& call) {
  // Built on the first call and reused by all later ones, so the tasks started from here share one
  // set of bodies.
  static const auto bodies = std::make_shared<const CommandBodies>(shell_command_bodies());
  return dispatch_page_command(bodies, call);
}

}  // namespace quorin::app
