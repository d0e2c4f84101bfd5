// Who is signed in on the website right now, asked through the website tab's session endpoint;
// account.json kept in step and the answer remembered in the Website.
#pragma once

#include <chrono>
#include <filesystem>

#include "website/identity.h"
#include "website/quorin_tab.h"
#include "website/tab_scripts.h"
#include "website/website.h"

namespace quorin::website {

// How long the check's callers wait for the main thread to say whether the tab is there: as long
// as the check gives the tab to reach the site.
inline constexpr std::chrono::milliseconds kIdentityTabPatience = std::chrono::seconds(9);

// What an answer does to account.json.
enum class AccountFileChange { keep, write, remove };

struct IdentityDecision {
  Identity identity;
  AccountFileChange account_file = AccountFileChange::keep;
  friend bool operator==(const IdentityDecision&, const IdentityDecision&) = default;
};

// The identity that a session exchange's outcome means; an offline one carries the last person
// of `account_path`. Reads the file only for that. Any thread.
IdentityDecision decide_identity(const TabOutcome& outcome,
                                 const std::filesystem::path& account_path);

// Asks the tab (giving it about 9 s to reach the site), keeps account.json in step, stores the
// result as the website's identity and answers it. Never fails. Worker threads only.
Identity check_identity(Website& website, const QuorinTab& tab);

}  // namespace quorin::website
