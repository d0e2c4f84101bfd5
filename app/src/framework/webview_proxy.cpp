/*
 * Each question about the view becomes a closure that ask() runs on the main thread, where the
 * label is looked up afresh, so the proxy holds no WebView pointer between calls. An empty result
 * from ask() means that no reply came, while a null view inside the closure means that the tab is
 * gone.
 */
#include "framework/webview_proxy.h"

#include "framework/webview.h"

namespace quorin::framework {

const char* view_missing_message(ViewPresence presence) {
  return presence == ViewPresence::closed ? kViewClosedMessage : kViewSilentMessage;
}

WebViewProxy::WebViewProxy(AppHandle app, std::string label, std::chrono::milliseconds read_limit)
    : app_(std::move(app)), label_(std::move(label)), read_limit_(read_limit) {}

ViewPresence WebViewProxy::exists() const {
  const auto found =
      ask<bool>(read_limit_, [](WebView* view, Reply<bool> reply) { reply(view != nullptr); });
  if (!found) return ViewPresence::silent;
  return *found ? ViewPresence::present : ViewPresence::closed;
}

Result<QUrl, std::string> WebViewProxy::committed_url() const {
  using Answer = std::optional<QUrl>;
  const auto found = ask<Answer>(read_limit_, [](WebView* view, Reply<Answer> reply) {
    reply(view == nullptr ? Answer() : Answer(view->committed_url()));
  });
  if (!found) return unexpected(std::string(kViewSilentMessage));
  if (!*found) return unexpected(std::string(kViewClosedMessage));
  return **found;
}

std::optional<std::string> WebViewProxy::eval_within(ScriptWorld world, std::string script,
                                                     std::chrono::milliseconds limit) const {
  return ask<std::string>(
      limit, [world, script = std::move(script)](WebView* view, Reply<std::string> reply) {
        // Returning without calling the reply drops its copies, so the caller gets none at once
        // instead of waiting out the limit.
        if (view == nullptr) return;
        view->eval(world, script, reply);
      });
}

void WebViewProxy::run_with_view(std::function<void(WebView* view)> work) const {
  // The closure owns copies of the handle and the label, because posted work can run after this
  // proxy is destroyed.
  app_.run_on_main_thread(
      [app = app_, label = label_, work = std::move(work)] { work(app.webview(label)); });
}

}  // namespace quorin::framework
