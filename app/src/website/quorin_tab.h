// The website tab as workers reach it: looked up on the main thread, used through its proxy.
#pragma once

#include <chrono>
#include <optional>

#include "framework/app_handle.h"
#include "framework/webview_proxy.h"

namespace quorin::website {

inline constexpr char kQuorinTabLabel[] = "quorin";

using QuorinTab = framework::WebViewProxy;

// The website tab when its web view exists; none when it is gone, does not answer in time or
// the process is shutting down. Any thread; waits on the main thread from others.
std::optional<QuorinTab> find_quorin_tab(const framework::AppHandle& app,
                                         std::chrono::milliseconds read_limit);

}  // namespace quorin::website
