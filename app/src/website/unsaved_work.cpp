/*
 * Finds out whether leaving the page would lose work by letting the page's own beforeunload
 * handlers answer. The tab's committed address settles the signed-out and wrong-site cases without
 * a script; otherwise the probe runs once through eval_in_tab and its state is mapped to an
 * UnsavedWork. Whatever leaves the question open becomes Refused with a message, never Clean.
 */
#include "website/unsaved_work.h"

#include "website/tab_scripts.h"

namespace quorin::website {
namespace {

constexpr char kNotShowingMessage[] = "The Quorin tab is not showing Quorin.";
constexpr char kStillLoadingMessage[] = "The Quorin tab is still loading.";
constexpr char kNoAnswerMessage[] = "The Quorin tab gave no answer about unsaved work.";

UnsavedWork refused(std::string message) {
  return unsaved_work::Refused{std::move(message)};
}

}  // namespace

// A dispatched event runs the handlers but neither leaves the page nor opens the browser's prompt.
// It has to be cancelable (the third argument of initEvent), or preventDefault would leave
// defaultPrevented false. Before loading completes and "app-host" exists, handlers may not be
// registered yet, so the answer is "loading" rather than "clean".
const char kUnsavedWorkProbe[] = R"js(function (origin) {
  if (window.location.origin !== origin) return { state: "elsewhere" };
  if (document.readyState !== "complete" || document.getElementById("app-host") === null) {
    return { state: "loading" };
  }
  const event = document.createEvent("BeforeUnloadEvent");
  event.initEvent("beforeunload", false, true);
  window.dispatchEvent(event);
  const kept = typeof event.returnValue === "string" && event.returnValue !== "";
  return { state: event.defaultPrevented || kept ? "unsaved" : "clean" };
})js";

UnsavedWork unsaved_work_from_answer(const nlohmann::json& answer) {
  const auto state = answer.is_object() ? answer.find("state") : answer.end();
  // The object test comes first, so the iterator is not examined for null, a string or an array.
  if (!answer.is_object() || state == answer.end() || !state->is_string()) {
    return refused(kNoAnswerMessage);
  }
  const auto& text = state->get_ref<const std::string&>();
  if (text == "clean") return unsaved_work::Clean{};
  if (text == "unsaved") return unsaved_work::Unsaved{};
  if (text == "loading") return refused(kStillLoadingMessage);
  if (text == "elsewhere") return refused(kNotShowingMessage);
  // An unknown state is refused, so a new state added to the probe needs its own line above.
  return refused(kNoAnswerMessage);
}

UnsavedWork probe_unsaved_work(const Website& website, const QuorinTab& tab) {
  auto address = tab.committed_url();
  if (!address) return refused("The Quorin tab could not be asked (" + address.error() + ").");
  // Signed out at the gateway: nothing to lose, also where the sign-in page is on the site.
  if (is_gateway_sign_in(website, *address)) return unsaved_work::Clean{};
  if (!is_site_origin(website, *address)) return refused(kNotShowingMessage);
  const std::string script =
      std::string("(") + kUnsavedWorkProbe + ")(" + script_string_literal(website.origin) + ")";
  auto answer = eval_in_tab(tab, script);
  if (!answer) return refused("The Quorin tab did not answer (" + answer.error() + ").");
  return unsaved_work_from_answer(*answer);
}

}  // namespace quorin::website
