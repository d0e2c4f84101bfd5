/*
 * Stands in for the application behind the page: it records the page's commands, answers them and
 * sends it events. A command takes the first answer found among the one-time ones, the standing
 * one and a default built from the snapshot that tests edit. A held reply leaves the call open
 * until release settles it. Events go the other way and need an attached app.
 */
#include "testing/app_double.h"

#include <algorithm>
#include <iterator>

namespace quorin::testing {

// A command missing here is neither recorded nor answered by handle. Keep the size equal to the
// list, since a shorter list would leave null entries for handle to compare.
const char* const kPageCommands[14] = {
    "show_tab",         "sign_out",           "set_modal",         "room_stage",
    "games_status",     "games_use_previous", "app_update_status", "app_update_cancel",
    "games_play",       "room_leave",         "games_update",      "identity_check",
    "app_update_check", "app_update_install",
};

// Replaces an earlier standing answer and lasts until reset, but one-time answers go first.
void AppDouble::answer(const std::string& command, Reply reply) {
  standing_[command] = std::move(reply);
}

// Answers queue up: each call uses one, in the order added.
void AppDouble::answer_once(const std::string& command, Reply reply) {
  once_[command].push_back(std::move(reply));
}

// Held calls are dropped without being settled. The snapshot and the attached app stay as they
// are.
void AppDouble::reset() {
  standing_.clear();
  once_.clear();
  calls_.clear();
  held_.clear();
}

std::vector<std::string> AppDouble::commands() const {
  std::vector<std::string> names;
  for (const Call& call : calls_) {
    // Left out of this list only: calls_of, count and describe_calls still include it.
    if (call.command != "room_stage") names.push_back(call.command);
  }
  return names;
}

std::string AppDouble::describe_calls() const {
  std::string text;
  for (const Call& call : calls_) text += "\n  " + call.command + " " + call.args.dump();
  return text.empty() ? std::string(" none") : text;
}

std::vector<Call> AppDouble::calls_of(std::string_view command) const {
  std::vector<Call> found;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found),
               [&](const Call& call) { return call.command == command; });
  return found;
}

std::size_t AppDouble::count(std::string_view command) const {
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const Call& call) { return call.command == command; }));
}

std::size_t AppDouble::held(std::string_view command) const {
  return static_cast<std::size_t>(std::count_if(
      held_.begin(), held_.end(), [&](const Held& held) { return held.command == command; }));
}

namespace {

// Anything but a rejection resolves with the reply's value, so handle must sort out held replies
// beforehand.
void settle(const framework::Responder& responder, const Reply& reply) {
  if (reply.kind == Reply::Kind::rejection) {
    responder.reject(reply.text);
  } else {
    responder.resolve(reply.value);
  }
}

}  // namespace

// Settles the oldest held call of that name; false means none was waiting.
bool AppDouble::release(std::string_view command, const Reply& reply) {
  const auto found = std::find_if(held_.begin(), held_.end(),
                                  [&](const Held& held) { return held.command == command; });
  if (found == held_.end()) return false;
  // Copied because the erase destroys the entry that holds it.
  const framework::Responder responder = found->responder;
  held_.erase(found);
  settle(responder, reply);
  return true;
}

nlohmann::json AppDouble::default_answer(const framework::Invoke& call) const {
  const std::string& name = call.command;
  if (name == "games_status" || name == "games_use_previous") return snapshot.json();
  // Covers the status, check, install and cancel commands alike: by default none of them changes
  // the update state.
  if (name.starts_with("app_update_")) {
    return update_answer(snapshot.update);
  }
  if (name == "games_play") return room_json(snapshot.room);
  if (name == "room_leave") return false;
  if (name == "identity_check") return website::identity_record(snapshot.identity);
  if (name == "games_update") {
    return {{"current", snapshot.current ? nlohmann::json(snapshot.current->version)
                                         : nlohmann::json(nullptr)},
            {"outcome", "nothing-newer"}};
  }
  // The remaining commands, such as show_tab and sign_out, answer null.
  return nullptr;
}

bool AppDouble::handle(framework::Invoke& call) {
  const bool known = std::any_of(std::begin(kPageCommands), std::end(kPageCommands),
                                 [&](const char* name) { return call.command == name; });
  if (!known) return false;
  calls_.push_back({call.command, call.args});
  // Like the application, the double's tab follows the page's show_tab.
  if (call.command == "show_tab") {
    // The arguments must be an object, as value() throws otherwise. A missing or unknown tab
    // leaves the snapshot's tab alone.
    const std::string tab = call.args.value("tab", std::string());
    if (tab == "games" || tab == "quorin") snapshot.tab = tab;
  }

  Reply reply = Reply::with(default_answer(call));
  // With one one-time and one standing answer, the first call gets the former and later calls the
  // latter. A used-up queue stays in the map, hence the check for empty.
  if (auto once = once_.find(call.command); once != once_.end() && !once->second.empty()) {
    reply = std::move(once->second.front());
    once->second.pop_front();
  } else if (auto standing = standing_.find(call.command); standing != standing_.end()) {
    reply = standing->second;
  }
  if (reply.kind == Reply::Kind::held) {
    // Still true: the command was taken, though its reply is pending.
    held_.push_back({call.command, call.responder});
    return true;
  }
  settle(call.responder, reply);
  return true;
}

void AppDouble::send(std::string_view event, const nlohmann::json& payload) const {
  if (!app_) framework::panic("the double sends events only once attached");
  (void)app_->emit_to("shell", event, payload);
}

// Sends the given status without storing it in the snapshot, so a test that wants
// app_update_status to agree sets that too.
void AppDouble::send_update(const updates::UpdateStatus& status) const {
  if (!app_) framework::panic("the double sends events only once attached");
  (void)app_->emit_ordered_to("shell", "app-update", update_record(status));
}

// Takes the room from the snapshot, so change that first.
void AppDouble::send_room() const {
  send("room", room_json(snapshot.room));
}

}  // namespace quorin::testing
