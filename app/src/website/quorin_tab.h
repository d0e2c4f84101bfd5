// The website tab as workers reach it: looked up on the main thread, used through its proxy.
#pragma once

#include <chrono>

#include "framework/app_handle.h"
#include "framework/webview_proxy.h"

namespace quorin::website {

inline constexpr char kQuorinTabLabel[] = "quorin";

using QuorinTab = framework::WebViewProxy;

// Whether the tab's view exists, asked again while the main thread gives no answer until
// `patience` has passed since the first question: present or closed as soon as it answers,
// silent when it never did. Worker threads only: the main thread must answer.
framework::ViewPresence await_tab(const QuorinTab& tab, std::chrono::milliseconds patience);

}  // namespace quorin::website
