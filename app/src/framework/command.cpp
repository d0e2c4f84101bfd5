/*
 * Carries a command's answer back to its caller and reads its arguments by type. Copies of a
 * Responder share one State, whose atomic flag lets a single answer through to the deliver
 * function. The argument readers return either the value or a message naming the key and the
 * command, which a handler can pass to reject.
 */
#include "framework/command.h"

namespace quorin::framework {

struct Responder::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string json) {
    // The exchange decides between threads that answer at the same moment: just one of them sees
    // false and delivers.
    if (answered.exchange(true)) return;
    deliver(ok, std::move(json));
  }

  // Runs when the last Responder copy goes. A handler that returns true but neither answers nor
  // keeps a copy thus ends in a rejection.
  ~State() {
    if (!answered.exchange(true)) {
      deliver(false, nlohmann::json("Command " + command + " ended without an answer").dump());
    }
  }
};

Responder::Responder(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::resolve(const nlohmann::json& answer) const {
  state_->answer(true, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& answer) const {
  state_->answer(true, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The message is encoded as a JSON string, because the page parses rejections as well as answers.
void Responder::reject(const std::string& message) const {
  state_->answer(false, nlohmann::json(message).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
}

namespace {

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace

// Nothing is converted: the number 5 under the key is an error here, not "5".
Result<std::string, std::string> Invoke::string_arg(std::string_view key) const {
  const auto found = args.find(key);
  if (found == args.end())
    return unexpected(invalid_argument(command, key, "missing required key"));
  if (!found->is_string()) return unexpected(invalid_argument(command, key, "expected a string"));
  return found->get<std::string>();
}

Result<bool, std::string> Invoke::bool_arg(std::string_view key) const {
  const auto found = args.find(key);
  if (found == args.end())
    return unexpected(invalid_argument(command, key, "missing required key"));
  if (!found->is_boolean()) return unexpected(invalid_argument(command, key, "expected a boolean"));
  return found->get<bool>();
}

// Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
Result<double, std::string> Invoke::number_arg(std::string_view key) const {
  const auto found = args.find(key);
  if (found == args.end())
    return unexpected(invalid_argument(command, key, "missing required key"));
  if (!found->is_number()) return unexpected(invalid_argument(command, key, "expected a number"));
  return found->get<double>();
}

// Only a present value of another type is an error, so a caller cannot tell an absent key from
// null.
Result<std::optional<std::string>, std::string> Invoke::optional_string_arg(
    std::string_view key) const {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return unexpected(invalid_argument(command, key, "expected a string or null"));
  }
  return std::optional<std::string>(found->get<std::string>());
}

std::string Invoke::state_not_managed_message(std::string_view type_name) const {
  return "state not managed for command `" + command + "`: " + std::string(type_name) +
         " is not registered";
}

}  // namespace quorin::framework
