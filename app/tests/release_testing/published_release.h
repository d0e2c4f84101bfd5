// Releases of the application published on a test's fixture server: a signed installer under
// updates/installers/ and latest.json naming it, written into the server's folder (the server
// reads both at every request), and installers that record how they were started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "release_signing.h"
#include "testing/fixture_server.h"

namespace quorin::release_testing {

struct ReleaseSpec {
  std::string version = "0.3.0";
  std::optional<std::string> notes = "Faster rooms.";
  std::optional<std::string> pub_date = "2025-01-31T12:00:00Z";
  std::string installer_name = "quorin-setup-0.3.0";
  std::string installer_bytes = "#!/bin/sh\nexit 0\n";
  releasesign::SignSpec sign;                 // its trusted comment defaults to the release's own
  std::optional<std::string> signed_version;  // the comment's "version:"; default: `version`
  std::optional<std::string> url;             // default: the server's installer address
};

// The test key of tests/keys/ (the compiled updater key).
const releasesign::ReleaseKey& test_key();

// The installer address on the server at `port`.
std::string installer_url(std::uint16_t port, const std::string& name);

// Writes the installer and latest.json into `server_folder`/updates; answers the feed's
// signature text (Base64).
std::string publish_release(const std::filesystem::path& server_folder, std::uint16_t port,
                            const ReleaseSpec& spec);

// Removes latest.json: the feed then answers 204.
void withdraw_release(const std::filesystem::path& server_folder);

// The feed address on the server at `port`.
std::string feed_url(std::uint16_t port);

// Has the server name its feed as "updates" in its fixture.json, as the demo does (refused while
// "installUpdates" is not false there), then sets the members of `extra` (null removes one).
void add_updates_to_fixture(const testing::FixtureServer& server,
                            const nlohmann::json& extra = nlohmann::json::object());

// A shell script installer that writes to `record` its arguments, process id, session id and
// parent's id, then, once `release` exists (none: five seconds later), "done" into
// `record`.after: an installer that outlives whoever started it.
std::string recording_installer(const std::filesystem::path& record,
                                const std::optional<std::filesystem::path>& release = {});

struct InstallerRecord {
  std::string arguments;
  long pid = 0;
  long session = 0;
  long parent = 0;
};

// Reads what recording_installer wrote; none while it is incomplete.
std::optional<InstallerRecord> read_installer_record(const std::filesystem::path& record);

}  // namespace quorin::release_testing
