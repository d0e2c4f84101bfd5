/*
 * Questions to the website's endpoints run as two scripts, because a script's completion value
 * cannot wait for a fetch. The first starts the request and leaves an answer object on window
 * under a one-time key; the second is run again and again until that object is done, and takes it
 * away. run_tab_script checks the tab's committed address, then drives both through eval_in_tab,
 * which turns completion texts into JSON. Both scripts compare the origin again, since the tab may
 * navigate after the check.
 */
#include "website/tab_scripts.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "framework/panic.h"

namespace quorin::website {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kScriptLimit = std::chrono::seconds(5);
// Counted from the moment the request script reported "sent". Each script run has its own 5 s
// limit besides, so a worst case is about 5 + 12 + 5 s.
constexpr auto kAnswerLimit = std::chrono::seconds(12);
constexpr auto kCollectInterval = std::chrono::milliseconds(120);

}  // namespace

// The answer object is stored before the fetch starts and marked done in finally, so a failed
// request or an unreadable body still ends the wait. A failed fetch and a blocked redirect both
// have status 0; only "redirected" tells them apart. The error text is cut to 300 UTF-16 units, or
// 299 when the last would be the first half of a surrogate pair.
const char kTabRequestScript[] = R"js(function (origin, key, action, code) {
  if (window.location.origin !== origin) return "elsewhere";
  const answer = { done: false };
  window[key] = answer;
  const approve = action === "approve";
  const request = approve
    ? { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ code: code }) }
    : { method: "GET", headers: { "Accept": "application/json" } };
  request.cache = "no-store";
  request.credentials = "same-origin";
  request.redirect = "manual";
  const cut = (text) => {
    if (text.length <= 300) return text;
    const kept = text.slice(0, 300);
    const last = kept.charCodeAt(299);
    return last >= 0xD800 && last <= 0xDBFF ? kept.slice(0, 299) : kept;
  };
  fetch(approve ? "/quorin/api/client/login/approve" : "/quorin/api/session", request)
    .then((response) => {
      answer.status = response.status;
      answer.redirected = response.type === "opaqueredirect";
      return response.text().then((text) => {
        let body = {};
        try { body = JSON.parse(text); } catch (error) { body = {}; }
        if (body === null || typeof body !== "object" || Array.isArray(body)) return;
        if (typeof body.id === "string") answer.id = body.id;
        if (typeof body.email === "string") answer.email = body.email;
        if (typeof body.waiting === "string") answer.waiting = body.waiting;
        if (typeof body.error === "string") answer.error = cut(body.error);
      });
    }, () => { answer.status = 0; })
    .catch(() => {})
    .finally(() => { answer.done = true; });
  return "sent";
})js";

// Null means "not yet" as well as "page gone": after a navigation the key is missing or the origin
// differs, and the caller goes on asking until its deadline. Deleting the key hands the answer out
// once.
const char kAnswerCollector[] = R"js(function (origin, key) {
  if (window.location.origin !== origin) return null;
  const answer = window[key];
  if (answer === null || typeof answer !== "object" || answer.done !== true) return null;
  delete window[key];
  return answer;
})js";

Result<nlohmann::json, std::string> eval_in_tab(const QuorinTab& tab, const std::string& script) {
  if (tab.app().on_main_thread()) {
    framework::panic("eval_in_tab on the main thread, which must deliver its answer");
  }
  auto text = tab.eval_within(kTabScriptWorld, script, kScriptLimit);
  if (!text) return unexpected(std::string(framework::kViewSilentMessage));
  return script_result_value(*text);
}

nlohmann::json script_result_value(const std::string& text) {
  // The last argument turns exceptions off; a malformed text comes back as a discarded value
  // instead.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  if (value.is_string()) {
    const auto& inner = value.get_ref<const std::string&>();
    // Only an object's text is unwrapped: "sent" stays a string, and so does "[1]". A text that
    // starts with a brace but does not parse is returned as the string it was.
    if (!inner.empty() && inner.front() == '{') {
      nlohmann::json parsed = nlohmann::json::parse(inner, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
  }
  return value;
}

std::string script_string_literal(std::string_view text) {
  // The result includes its quotes, so it can be pasted straight into a call. Invalid UTF-8
  // becomes U+FFFD, where the default handler would throw.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string make_one_time_key(Website& website) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of a huge wrapped number. Keys stay distinct within
  // the process even when stamps repeat, because the counter differs.
  const std::uint64_t stamp = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
  return "__quorin_app_" + std::to_string(stamp) + "_" + std::to_string(website.take_next_key());
}

TabOutcome run_tab_script(Website& website, const QuorinTab& tab, std::string_view action,
                          std::string_view code) {
  if (tab.app().on_main_thread()) {
    framework::panic("run_tab_script on the main thread, which must deliver its answers");
  }
  auto address = tab.committed_url();
  if (!address) return unexpected(TabScriptFailure(tab_failure::Failed{address.error()}));
  // The sign-in page first: on the site's own origin (fixture mode) it is no page to ask.
  if (is_gateway_sign_in(website, *address)) {
    return unexpected(TabScriptFailure(tab_failure::GatewaySignIn{}));
  }
  if (!is_site_origin(website, *address))
    return unexpected(TabScriptFailure(tab_failure::NotOnSite{}));
  const std::string origin = script_string_literal(website.origin);
  // Made once and passed to both scripts; a second key would make the collector look in the wrong
  // place.
  const std::string key = script_string_literal(make_one_time_key(website));
  const std::string request = std::string("(") + kTabRequestScript + ")(" + origin + "," + key +
                              "," + script_string_literal(action) + "," +
                              script_string_literal(code) + ")";
  auto sent = eval_in_tab(tab, request);
  if (!sent) return unexpected(TabScriptFailure(tab_failure::Failed{sent.error()}));
  // Covers "elsewhere" and also null, which eval_in_tab gives for a completion that is not JSON.
  if (*sent != "sent") return unexpected(TabScriptFailure(tab_failure::Failed{kMovedOnMessage}));

  const std::string collect = std::string("(") + kAnswerCollector + ")(" + origin + "," + key + ")";
  const auto deadline = Clock::now() + kAnswerLimit;
  for (;;) {
    std::this_thread::sleep_for(kCollectInterval);
    auto answer = eval_in_tab(tab, collect);
    if (!answer) return unexpected(TabScriptFailure(tab_failure::Failed{answer.error()}));
    if (answer->is_object()) return std::move(answer).value();
    // Tested after collecting, so an answer that became ready during the last pause is still
    // returned.
    if (Clock::now() > deadline) {
      return unexpected(TabScriptFailure(tab_failure::Failed{kNoAnswerInTimeMessage}));
    }
  }
}

std::optional<long long> whole_number(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  // Must come before the is_number_integer test, which is also true for unsigned values: one above
  // the signed maximum would otherwise be converted to a wrong number.
  if (found->is_number_unsigned()) {
    const auto value = found->get<unsigned long long>();
    if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(value);
  }
  if (found->is_number_integer()) return found->get<long long>();
  if (found->is_number_float()) {
    // 200.0 gives 200, while 200.5 gives none. The range test also keeps the cast defined, as
    // converting a double too large for long long is not.
    const double value = found->get<double>();
    // Beyond ±2^53 every double is whole, but no status lies there.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
      return static_cast<long long>(value);
    }
  }
  return std::nullopt;
}

}  // namespace quorin::website
