// A double of the application for the page: it answers the fourteen commands from a table (a
// value, a rejection, or holding the call unanswered), records every call with its arguments,
// and sends the five events. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/command.h"
#include "testing/status_records.h"

namespace quorin::testing {

// How the double answers one call.
struct Reply {
  enum class Kind { value, rejection, held };
  Kind kind = Kind::value;
  nlohmann::json value;
  std::string text;  // of a rejection

  static Reply with(nlohmann::json value) { return {Kind::value, std::move(value), {}}; }
  static Reply reject(std::string text) { return {Kind::rejection, nullptr, std::move(text)}; }
  static Reply hold() { return {Kind::held, nullptr, {}}; }
};

struct Call {
  std::string command;
  nlohmann::json args;
};

class AppDouble {
 public:
  // The state the default answers come from: games_status answers the snapshot, the update
  // commands the snapshot's update status, identity_check its identity. show_tab sets its tab.
  Snapshot snapshot = ready_snapshot();

  // Answers every later call of `command` so (until changed or cleared).
  void answer(const std::string& command, Reply reply);
  // Back to the default answer of `command`.
  void forget_answer(const std::string& command) { standing_.erase(command); }
  // Answers only the next call of `command` so, ahead of the standing answer.
  void answer_once(const std::string& command, Reply reply);
  // Back to the defaults for every command; forgets held calls and recorded ones.
  void reset();

  // The invoke handler of the application under test.
  bool handle(framework::Invoke& call);

  // Every call so far, in order; `commands()` leaves out the stage reports.
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> commands() const;
  std::vector<Call> calls_of(std::string_view command) const;
  std::size_t count(std::string_view command) const;
  void forget_calls() { calls_.clear(); }
  // The recorded calls, one "command args" each, for a failure message.
  std::string describe_calls() const;

  // Held calls of `command` still unanswered; `release` answers the oldest one.
  std::size_t held(std::string_view command) const;
  bool release(std::string_view command, const Reply& reply);

  // The running application through which events go out.
  void attach(framework::AppHandle app) { app_.emplace(std::move(app)); }

  // Sends an event to the page's web view.
  void send(std::string_view event, const nlohmann::json& payload = nullptr) const;
  // "app-update" with the record in its declared order, as the application sends it.
  void send_update(const updates::UpdateStatus& status) const;
  // "room" with the snapshot's room.
  void send_room() const;

 private:
  struct Held {
    std::string command;
    framework::Responder responder;
  };

  nlohmann::json default_answer(const framework::Invoke& call) const;

  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, std::deque<Reply>, std::less<>> once_;
  std::vector<Call> calls_;
  std::deque<Held> held_;
  std::optional<framework::AppHandle> app_;
};

// The fourteen commands of the page.
extern const char* const kPageCommands[14];

}  // namespace quorin::testing
