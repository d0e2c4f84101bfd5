/*
 * Takes a page's calls, has each one checked, carried out and answered, and passes events the
 * other way. A call goes through the access check, JSON parsing and a check that its arguments
 * form an object. Event subscriptions are then settled here in listeners_, while other commands go
 * to the application's handler. That handler answers through a Responder, which may do so later
 * and from another thread, so its answer is posted to the main thread before the reply signal is
 * emitted.
 */
#include "framework/bridge.h"

#include <QPointer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "framework/access_control.h"
#include "framework/asset_scheme.h"
#include "framework/command.h"
#include "framework/core.h"
#include "framework/panic.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace quorin::framework {
namespace {

const std::string kListenKey = plugin_command_key("event", "listen");
const std::string kUnlistenKey = plugin_command_key("event", "unlisten");

// Invalid UTF-8 in the value is written as the replacement character; the default error handler of
// dump would throw instead.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string invalid_args(const std::string& command, const std::string& reason) {
  return "invalid args for command `" + command + "`: " + reason;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Bridge::Bridge(Core& core, WebView& view, QObject* parent)
    : QObject(parent), core_(core), view_(view) {}

void Bridge::invoke(const QString& id, const QString& name, const QString& args_json) {
  run_main_thread_callback([&] { handle(id, name.toStdString(), args_json.toStdString()); });
}

void Bridge::answer(const QString& id, bool ok, const std::string& json) {
  emit reply(id, ok, QString::fromStdString(json));
}

void Bridge::handle(const QString& id, const std::string& command, const std::string& args_json) {
  // The origin is read anew for each call, because the view can have navigated since the last one.
  const bool local = is_asset_origin(view_.current_url());
  const Invoker invoker{view_.label(), view_.window().label(),
                        local ? ExecutionContext::local : ExecutionContext::remote};
  // Checked before the arguments are parsed, so a refused call gets the access error whatever it
  // carries.
  if (auto allowed = core_.context.authority.check(command, invoker); !allowed) {
    answer(id, false, json_text(allowed.error()));
    return;
  }
  // With exceptions turned off, malformed text gives a discarded value, which the next test turns
  // into a rejection.
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded()) {
    answer(id, false, json_text(invalid_args(command, "the arguments are not JSON")));
    return;
  }
  if (!args.is_object()) {
    answer(id, false, json_text(invalid_args(command, "expected an object")));
    return;
  }

  if (command == kListenKey || command == kUnlistenKey) {
    const auto event = args.find("event");
    // The page sends the listener's id as `handler` when it subscribes and as `eventId` when it
    // unsubscribes.
    const auto listener = args.find(command == kListenKey ? "handler" : "eventId");
    if (event == args.end() || !event->is_string() ||
        !is_valid_event_name(event->get_ref<const std::string&>())) {
      answer(id, false, json_text(invalid_args(command, "`event` must be a valid event name")));
      return;
    }
    if (listener == args.end() || !listener->is_number_integer()) {
      answer(id, false, json_text(invalid_args(command, "the listener id must be an integer")));
      return;
    }
    const auto& name = event->get_ref<const std::string&>();
    const auto listener_id = listener->get<std::int64_t>();
    if (command == kListenKey) {
      listeners_[name].insert(listener_id);
      answer(id, true, json_text(listener_id));
    } else {
      // Removing an unknown event or id is not an error and still answers null. An emptied set is
      // dropped with its name.
      if (auto found = listeners_.find(name); found != listeners_.end()) {
        found->second.erase(listener_id);
        if (found->second.empty()) listeners_.erase(found);
      }
      answer(id, true, "null");
    }
    return;
  }
  // Plugin commands end here, so the application's handler is not asked about them.
  if (command.starts_with("plugin:")) {
    answer(id, false, json_text("Command " + command + " not found"));
    return;
  }

  // The answer may come after the bridge is destroyed. The guarded pointer is tested inside the
  // posted callback, and such an answer is then dropped.
  QPointer<Bridge> self(this);
  AppHandle app = core_.handle();
  Responder responder(command, [app, self, id](bool ok, std::string json) {
    app.run_on_main_thread([self, id, ok, json = std::move(json)] {
      if (self) self->answer(id, ok, json);
    });
  });
  Invoke call{command, std::move(args), app, view_.label(), responder};
  const bool handled = core_.invoke_handler && core_.invoke_handler(call);
  // If the handler answered and still returned false, this rejection is ignored, as the Responder
  // lets only its first answer through.
  if (!handled) responder.reject("Command " + command + " not found");
}

// Emits one signal however many ids are registered for the name; the page's script calls its own
// handlers for it.
void Bridge::deliver_event(const std::string& name, const std::string& payload_json) {
  const auto found = listeners_.find(name);
  if (found == listeners_.end() || found->second.empty()) return;
  // Only the application's own content hears events, as only it may listen.
  if (!is_asset_origin(view_.current_url())) return;
  emit event(QString::fromStdString(name), QString::fromStdString(payload_json));
}

}  // namespace quorin::framework
