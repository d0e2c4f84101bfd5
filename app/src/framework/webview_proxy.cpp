#include "framework/webview_proxy.h"

#include <future>
#include <memory>
#include <optional>

#include "framework/webview.h"

namespace quorin::framework {
namespace {

// Runs `read` on the main thread and waits for its value at most `limit`. None when it did
// not run in time, or its post was dropped (the promise then breaks).
template <class T>
std::optional<T> read_on_main_thread(const AppHandle& app, std::chrono::milliseconds limit,
                                     std::function<T()> read) {
  if (app.on_main_thread()) return read();
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  app.post_to_main_thread(
      [promise, read = std::move(read)]() mutable { promise->set_value(read()); });
  promise.reset();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

const char* view_missing_message(ViewPresence presence) {
  return presence == ViewPresence::closed ? kViewClosedMessage : kViewSilentMessage;
}

WebViewProxy::WebViewProxy(AppHandle app, std::string label, std::chrono::milliseconds read_limit)
    : app_(std::move(app)), label_(std::move(label)), read_limit_(read_limit) {}

ViewPresence WebViewProxy::exists() const {
  const auto found = read_on_main_thread<bool>(
      app_, read_limit_, [app = app_, label = label_] { return app.webview(label) != nullptr; });
  if (!found) return ViewPresence::silent;
  return *found ? ViewPresence::present : ViewPresence::closed;
}

Result<QUrl, std::string> WebViewProxy::committed_url() const {
  using Answer = std::optional<QUrl>;
  const auto found =
      read_on_main_thread<Answer>(app_, read_limit_, [app = app_, label = label_]() -> Answer {
        WebView* view = app.webview(label);
        if (view == nullptr) return std::nullopt;
        return view->committed_url();
      });
  if (!found) return unexpected(std::string(kViewSilentMessage));
  if (!*found) return unexpected(std::string(kViewClosedMessage));
  return **found;
}

void WebViewProxy::eval(ScriptWorld world, std::string script,
                        std::function<void(std::string json)> done) const {
  app_.run_on_main_thread([app = app_, label = label_, world, script = std::move(script),
                           done = std::move(done)]() mutable {
    WebView* view = app.webview(label);
    if (view == nullptr) return;
    view->eval(world, script, std::move(done));
  });
}

}  // namespace quorin::framework
