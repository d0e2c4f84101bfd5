// The server's fixture.json: written for its run at the start, and later told the address of the
// server's release feed through the control interface (update_routes.h). Always in one form:
// members in their order, two spaces in, a line feed at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorin::fixture {

// Writes into `folder` the fixture.json of a run at `origin`: its addresses, the certificate file,
// `website`, `folder`/data as the data folder, and "installUpdates" false (an install is only
// rehearsed). False when it cannot be written.
bool write_fixture(const std::filesystem::path& folder, const std::string& origin,
                   const std::string& website);

struct FeedNotNamed {
  bool would_install = false;  // refused; otherwise the file could not be read or written
  std::string message;
};

// Names `feed` as "updates" in the fixture.json of `folder`, its other members kept where they
// are. Refused, the file left as it was, unless its "installUpdates" is false: naming the feed
// never makes a fixture that really installs what the feed offers (a test that means to install
// sets that itself afterwards). Nothing once named. Any thread; one edit at a time.
std::optional<FeedNotNamed> name_feed(const std::filesystem::path& folder, const std::string& feed);

}  // namespace quorin::fixture
