// Linking this computer to the person the website tab reports, in the background: start_link
// decides and starts at most one device-link worker, which runs the approval through the
// website tab, stores its outcome in the link state and tells the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "website/identity.h"
#include "website/link_approval.h"

namespace quorin::app {

// With the link lock held: claims the worker for `person_id` (running set) and answers the reset
// count it starts under; none while a worker runs or when the account's sign-in could not be
// started before.
std::optional<std::uint64_t> claim_link(LinkState& link, const std::string& person_id);

// With the link lock held: stores a worker's outcome (running cleared; the message as note; a
// sign-in that could not start also remembers the account). Stores nothing, answering false,
// when a sign-out reset came after `started_resets`.
bool store_link_outcome(LinkState& link, const website::LinkOutcome& outcome,
                        const std::string& person_id, std::uint64_t started_resets);

// Whether a link started under the reset count `started_resets` is still wanted: no sign-out
// reset came since. Takes the link lock. Any thread.
website::LinkWanted no_sign_out_since(framework::AppHandle app, std::uint64_t started_resets);

// Starts the device-link worker for `person` unless pack downloads are off, the game library is
// already signed in as that account, a worker runs, or the account's sign-in could not be
// started before. Never waits for the link. Any thread but the main one may call it; it waits
// for nothing.
void start_link(const framework::AppHandle& app, const website::Person& person);

// The worker's body: the approval, its outcome stored, "status" to the page. After a sign-out
// reset the approval keeps no session, and nothing is stored. Its own thread.
void link_status_thread(const framework::AppHandle& app, const website::Person& person,
                        std::uint64_t started_resets);

}  // namespace quorin::app
