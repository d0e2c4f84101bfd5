// A command call from a web view, its arguments and the way it is answered.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

// Answers one call exactly once, from any thread; later answers are ignored. A call whose
// responders are all gone unanswered is rejected, so the page's promise never hangs.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string json)>;
  Responder(std::string command, Deliver deliver);

  void resolve(const nlohmann::json& answer) const;
  // For a record whose members must keep their declared order (resolve sorts the keys).
  void resolve_ordered(const nlohmann::ordered_json& answer) const;
  void reject(const std::string& message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  nlohmann::json args;  // always an object
  AppHandle app;
  std::string webview_label;
  Responder responder;

  // The argument under `key`, of the JSON type asked for; numbers read as 64-bit floating
  // point. Missing or mistyped: the framework's invalid-argument message.
  Result<std::string, std::string> string_arg(std::string_view key) const;
  Result<bool, std::string> bool_arg(std::string_view key) const;
  Result<double, std::string> number_arg(std::string_view key) const;
  // Absent and null both read as none.
  Result<std::optional<std::string>, std::string> optional_string_arg(std::string_view key) const;

  // The framework's message when a command needs state that was never managed.
  std::string state_not_managed_message(std::string_view type_name) const;
};

// The application's command handler: called on the main thread for every call that passed the
// access check. Answers false for a name it does not know; the framework then rejects the call.
using InvokeHandler = std::function<bool(Invoke& call)>;

}  // namespace quorin::framework
