// How the content client sees the sign-in client: the sign-in description, and the headers that
// authorise a download.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quorin/games/sign_in_description.h"
#include "quorin/platform/result.h"

namespace quorin::games {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class Credentials {
 public:
  virtual ~Credentials() = default;
  // No request; takes the session lock only.
  virtual SignInDescription describe() const = 0;
  // "Authorization: Bearer {token}" then "X-Quorin-Account: {account id}", or "Sign in to Quorin
  // on this computer to download new packs." without a session, an account id, or while the
  // account waits. No request; takes the session lock only.
  virtual Result<HttpHeaders, std::string> download_headers() const = 0;
};

}  // namespace quorin::games
