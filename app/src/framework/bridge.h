// The command channel's object on the page side of a QWebChannel: the page's global object
// calls invoke(); answers and events come back through the two signals. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace quorin::framework {

struct Core;
class WebView;

// The name under which the page's script finds the bridge on the channel.
inline constexpr char kBridgeObjectName[] = "quorin_bridge";

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(Core& core, WebView& view, QObject* parent);

  // One call of the page: its id (echoed in the reply), the command key and the JSON text of
  // its argument object.
  Q_INVOKABLE void invoke(const QString& id, const QString& name, const QString& args_json);

  void deliver_event(const std::string& name, const std::string& payload_json);

 signals:
  // ok: `json` is the answer; otherwise the JSON string the call is rejected with.
  void reply(const QString& id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json);

 private:
  using QObject::event;

  void handle(const QString& id, const std::string& command, const std::string& args_json);
  void answer(const QString& id, bool ok, const std::string& json);

  Core& core_;
  WebView& view_;
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;  // event -> ids
};

}  // namespace quorin::framework
