// A web view reached by label from any thread. Qt objects live on the main thread, so every
// call is posted there; a caller waits a bounded time, and a view that is gone or does not
// answer is an answer, never a hang.
#pragma once

#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "framework/main_thread_reply.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

// Where a script runs: the page's own world, or a world of the application's that the page's
// scripts cannot see (its globals, its replaced functions).
enum class ScriptWorld { main, application };

inline constexpr char kViewClosedMessage[] = "The Quorin tab is closed.";
inline constexpr char kViewSilentMessage[] = "The Quorin tab did not answer.";
inline constexpr std::chrono::milliseconds kViewReadLimit = std::chrono::seconds(5);

// How the main thread answered whether a view exists. `silent`: no answer within the read limit
// (the main thread busy, or the process ending), which says nothing about the view.
enum class ViewPresence { present, closed, silent };

// What a caller that cannot use the view says: kViewClosedMessage for a closed view,
// kViewSilentMessage for a silent one.
const char* view_missing_message(ViewPresence presence);

class WebViewProxy {
 public:
  WebViewProxy(AppHandle app, std::string label,
               std::chrono::milliseconds read_limit = kViewReadLimit);

  const AppHandle& app() const { return app_; }
  const std::string& label() const { return label_; }

  // Whether the view exists, or silent when the main thread gave no answer within the limit.
  // Any thread.
  ViewPresence exists() const;
  // The address of the document the view has committed (empty before the first commit), or
  // kViewClosedMessage / kViewSilentMessage. Any thread.
  Result<QUrl, std::string> committed_url() const;
  // Runs `script` in `world` and waits at most `limit` for its completion value as JSON text;
  // none when it did not come in time, or never will (the view gone, the post dropped at
  // shutdown, the page left before the script completed). Worker threads: on the main thread,
  // which delivers the completion, it is never there in time.
  std::optional<std::string> eval_within(ScriptWorld world, std::string script,
                                         std::chrono::milliseconds limit) const;

  // The one bounded wait for the main thread: runs `question` there with the view (null when it
  // is gone) and a reply to call once, then or later, and waits at most `limit` for the reply.
  // None when no reply came in time, or every copy of the reply was dropped uncalled (then at
  // once). Any thread; on the main thread `question` runs at once and only a reply it gave
  // before it returned counts.
  template <class T>
  std::optional<T> ask(std::chrono::milliseconds limit,
                       std::function<void(WebView* view, Reply<T> reply)> question) const {
    auto slot = std::make_shared<ReplySlot<T>>();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool here = app_.on_main_thread();
    run_with_view([question = std::move(question), reply = Reply<T>(slot)](WebView* view) {
      question(view, reply);
    });
    return slot->wait_until(here ? std::chrono::steady_clock::now() : deadline);
  }

 private:
  // Runs `work` on the main thread with the view, or null when it is gone: at once when called
  // there, else posted.
  void run_with_view(std::function<void(WebView* view)> work) const;

  AppHandle app_;
  std::string label_;
  std::chrono::milliseconds read_limit_;
};

}  // namespace quorin::framework
