// A web view reached by label from any thread. Qt objects live on the main thread, so every
// call is posted there; a read waits a bounded time, and a view that is gone or does not
// answer is an answer, never a hang.
#pragma once

#include <QUrl>
#include <chrono>
#include <functional>
#include <string>

#include "framework/app_handle.h"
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
  // Runs `script` in `world`; `done` gets the completion value as JSON text on the main thread.
  // When the view is gone, or the post is dropped at shutdown, `done` is dropped uncalled.
  // Any thread; returns at once.
  void eval(ScriptWorld world, std::string script,
            std::function<void(std::string json)> done) const;

 private:
  AppHandle app_;
  std::string label_;
  std::chrono::milliseconds read_limit_;
};

}  // namespace quorin::framework
