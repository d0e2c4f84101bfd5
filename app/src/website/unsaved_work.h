// Whether the website tab holds work that leaving the page would lose, asked before an update.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "website/quorin_tab.h"
#include "website/website.h"

namespace quorin::website {

// How long the probe's caller waits for the main thread to say whether the tab is there: as long
// as the probe waits for its script.
inline constexpr std::chrono::milliseconds kUnsavedWorkTabPatience = std::chrono::seconds(5);

namespace unsaved_work {
// Nothing would be lost, or the tab is signed out at the gateway.
struct Clean {
  friend bool operator==(const Clean&, const Clean&) = default;
};
// The page reports unsaved work.
struct Unsaved {
  friend bool operator==(const Unsaved&, const Unsaved&) = default;
};
// The question stayed unanswered.
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace unsaved_work

using UnsavedWork = std::variant<unsaved_work::Clean, unsaved_work::Unsaved, unsaved_work::Refused>;

// The probe run in the page: (origin) -> {"state": "clean" | "unsaved" | "loading" |
// "elsewhere"}. It runs the page's own leaving handlers on a cancelable "beforeunload" event of
// the kind a browser sends, so that a handler that returns a text or sets returnValue counts as
// well as one that prevents the default.
extern const char kUnsavedWorkProbe[];

// What the probe's answer means.
UnsavedWork unsaved_work_from_answer(const nlohmann::json& answer);

// Asks the website tab whether leaving the page would lose work: at most one script, waited for
// at most 5 s, never retried; nothing in the page changes. Worker threads only.
UnsavedWork probe_unsaved_work(const Website& website, const QuorinTab& tab);

}  // namespace quorin::website
