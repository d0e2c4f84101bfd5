// Questions asked of the website tab by scripts of the application's own: run one script and
// wait for its completion, and the request-and-collect exchange with the site's same-origin
// endpoints.
//
// The scripts run in the engine's application world: the page cannot see their one-time keys
// or answers, nor replace the fetch they call, while the request still goes out as the page's
// own (its cookies along, same origin).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/webview_proxy.h"
#include "quorin/platform/result.h"
#include "website/quorin_tab.h"
#include "website/website.h"

namespace quorin::website {

inline constexpr framework::ScriptWorld kTabScriptWorld = framework::ScriptWorld::application;

inline constexpr char kMovedOnMessage[] = "The Quorin tab moved on; try again.";
inline constexpr char kNoAnswerInTimeMessage[] = "Quorin did not answer in time.";

namespace tab_failure {
// The tab shows the access gateway's sign-in page.
struct GatewaySignIn {
  friend bool operator==(const GatewaySignIn&, const GatewaySignIn&) = default;
};
// The tab shows some other address, often while it is still loading.
struct NotOnSite {
  friend bool operator==(const NotOnSite&, const NotOnSite&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace tab_failure

using TabScriptFailure =
    std::variant<tab_failure::GatewaySignIn, tab_failure::NotOnSite, tab_failure::Failed>;

// A TabAnswer ({"done": true, "status", "redirected", "id", "email", "waiting", "error"}) or why
// there is none.
using TabOutcome = Result<nlohmann::json, TabScriptFailure>;

// Runs `script` in the tab and waits at most 5 s for its completion value: the JSON value (a
// text that is not JSON reads as null; a string holding a JSON object's text is read once
// more), or "The Quorin tab did not answer.". Worker threads only: panics on the main thread,
// which must deliver the completion.
Result<nlohmann::json, std::string> eval_in_tab(const QuorinTab& tab, const std::string& script);

// A completion text as eval_in_tab answers it: its JSON value, null for a text that is not
// JSON, and the object itself for a string that holds an object's JSON text.
nlohmann::json script_result_value(const std::string& text);

// A JSON string literal with every character outside ASCII escaped, for a script's arguments.
std::string script_string_literal(std::string_view text);

// "__quorin_app_{nanoseconds since 1970}_{the website's next key number}". Any thread.
std::string make_one_time_key(Website& website);

// The scripts, each an anonymous function expression.
extern const char kTabRequestScript[];  // (origin, key, action, code) -> "sent" | "elsewhere"
extern const char kAnswerCollector[];   // (origin, key) -> the finished answer once, else null

// Asks the site's session endpoint (action "session") or approves a sign-in code ("approve")
// through the tab, then collects the answer every 120 ms for 12 s. Worker threads only.
TabOutcome run_tab_script(Website& website, const QuorinTab& tab, std::string_view action,
                          std::string_view code);

// The member `name` of a JSON object when it is a whole number (an integer, or a float without
// fraction); none otherwise (missing, a text, a fraction). For the service's and the page's
// numbers, which the engine may hand over as floats.
std::optional<long long> whole_number(const nlohmann::json& object, const char* name);

}  // namespace quorin::website
