// The status snapshot: the one JSON object from which the page draws everything outside the
// update dialog. Built afresh at every call, with no cache: the games status re-verifies the
// current and the previous pack in full.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/app_handle.h"
#include "framework/context.h"
#include "main/app_state.h"

namespace quorin::app {

// The configured product name, or "Quorin" when there is none or an empty one.
std::string product_name(const framework::Config& config);

// The application's own facts, as the automation action "about" reports them: edition,
// fixture, productName, settings, updates, version. Takes the settings lock for its copy.
nlohmann::json app_facts_json(const framework::AppHandle& app, App& state);

// The games status for the person the website tab knows, with identity, room, tab, link and
// app added. Takes the device-link lock and, under it, the room, tab, update-status and
// settings locks one at a time. Main thread (it re-verifies both packs; the page waits).
nlohmann::json build_status_snapshot(const framework::AppHandle& app, App& state);

}  // namespace quorin::app
