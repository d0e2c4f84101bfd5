/*
 * Fills an updater setup from a fixture server, taking its port and certificate as they are at the
 * time of the call, so the result describes that one server.
 */
#include "testing/fixture_updater_setup.h"

#include "published_release.h"
#include "quorin/build_settings.h"

namespace quorin::testing {

updates::UpdaterSetup fixture_updater_setup(const FixtureServer& server,
                                            const std::filesystem::path& data_folder,
                                            std::chrono::milliseconds timeout) {
  updates::UpdaterSetup made;
  made.service_settings = {{"pubkey", build::kUpdaterPubkey},
                           {"requireSignedVersion", true},
                           {"windows", {{"installMode", "passive"}}}};
  // starting_update_status() names the same running version, so a record and this setup agree.
  made.version = "0.2.0";
  made.feed = release_testing::feed_url(server.port());
  made.certificate = server.certificate();
  made.data_folder = data_folder;
  made.timeout = timeout;
  return made;
}

}  // namespace quorin::testing
