/*
 * Supplies the two scripts that let a page call commands and hear events. In the page, send stores
 * a promise under a fresh id before the call goes out, or queues the call until the channel
 * connects, and onReply settles that promise once and forgets it. listen registers its handler
 * first and then subscribes through send, dropping the handler again if that is rejected; onEvent
 * runs the handlers kept under the event's name. connect retries every 5 ms, up to 2000 tries,
 * until Qt's channel class and transport exist.
 */
#include "framework/channel_script.h"

#include <QFile>

#include "framework/bridge.h"

namespace quorin::framework {
namespace {

// Plain ES5 so that it runs before anything of the page; it owns no inline markup.
constexpr char kGlobalObjectScript[] = R"JS((function () {
  'use strict';
  if (window.__QUORIN__) return;
  var bridge = null;
  var queued = [];
  var calls = {};
  var handlers = {};
  var nextCall = 1;
  // The bridge outlives a document: an answer meant for an earlier one must not match a call
  // of this one, so every document numbers its calls under its own prefix.
  var callPrefix = Date.now().toString(36) + '.' + Math.random().toString(36).slice(2) + '.';
  var nextListener = 1;

  function send(name, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(String(error));
        return;
      }
      var id = callPrefix + String(nextCall++);
      calls[id] = { resolve: resolve, reject: reject };
      if (bridge) bridge.invoke(id, String(name), text);
      else queued.push([id, String(name), text]);
    });
  }

  function onReply(id, ok, json) {
    var call = calls[id];
    if (!call) return;
    delete calls[id];
    var value;
    try { value = JSON.parse(json); } catch (error) { call.reject(String(error)); return; }
    if (ok) call.resolve(value); else call.reject(value);
  }

  function onEvent(name, json) {
    var named = handlers[name];
    if (!named) return;
    var payload;
    try { payload = JSON.parse(json); } catch (error) { return; }
    Object.keys(named).forEach(function (key) {
      var handler = named[key];
      if (!handler) return;
      try { handler({ event: name, payload: payload }); } catch (error) { console.error(error); }
    });
  }

  function listen(name, handler) {
    var id = nextListener++;
    var event = String(name);
    (handlers[event] = handlers[event] || {})[id] = handler;
    var removed = false;
    function drop() {
      if (removed) return false;
      removed = true;
      if (handlers[event]) delete handlers[event][id];
      return true;
    }
    send('plugin:event|listen', { event: event, handler: id }).catch(function (error) {
      drop();
      console.error(error);
    });
    return function unlisten() {
      if (drop()) send('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
    };
  }

  var tries = 0;
  function connect() {
    if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (++tries < 2000) setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var object = channel.objects.%BRIDGE%;
      object.reply.connect(onReply);
      object.event.connect(onEvent);
      bridge = object;
      var pending = queued;
      queued = [];
      pending.forEach(function (call) { object.invoke(call[0], call[1], call[2]); });
    });
  }

  Object.defineProperty(window, '__QUORIN__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: send }),
      event: Object.freeze({ listen: listen })
    }),
    writable: false,
    configurable: false
  });
  connect();
})();
)JS";

}  // namespace

// The order of the result matters: the first script defines QWebChannel, which connect in the
// second looks for.
Result<std::vector<std::string>, std::string> channel_scripts() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // A failure is returned rather than the second script alone, since without QWebChannel the page
  // would never connect and its calls would stay queued.
  if (!file.open(QIODevice::ReadOnly)) {
    return unexpected("cannot read Qt's qwebchannel.js: " + file.errorString().toStdString());
  }
  std::string global = kGlobalObjectScript;
  const std::string marker = "%BRIDGE%";
  // Turns `channel.objects.%BRIDGE%` into `channel.objects.quorin_bridge`. Only the first marker
  // is replaced, and the script must contain it, or find returns npos and replace throws. As the
  // name follows a dot, it has to be a valid JavaScript identifier.
  global.replace(global.find(marker), marker.size(), kBridgeObjectName);
  return std::vector<std::string>{file.readAll().toStdString(), std::move(global)};
}

}  // namespace quorin::framework
