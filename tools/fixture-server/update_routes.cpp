/*
 * Serves a release feed and its installers from the updates folder, and lets a test enter the
 * feed's address in the fixture file. The handlers hold copies of their paths and share no
 * changing state, so there is no lock here.
 */
#include "update_routes.h"

#include <string>

#include "file_answers.h"
#include "fixture_file.h"

namespace quorin::fixture {

void add_update_routes(FixtureService& service, const std::filesystem::path& folder) {
  const std::filesystem::path updates = folder / "updates";
  const std::string feed_path = "/updates/latest.json";
  service.add_route("GET", feed_path,
                    [updates](const httplib::Request&, httplib::Response& response) {
                      // A feed that cannot be given counts as no release, not as an error.
                      if (!give_file(updates / "latest.json", "application/json", response)) {
                        response.status = 204;
                        return;
                      }
                      response.status = 200;
                    });
  service.add_pattern_route(
      "GET", "/updates/installers/[^/]+",
      [updates](const httplib::Request& request, httplib::Response& response) {
        // The pattern guarantees a slash and no further one in the name:
        // "/updates/installers/app-2.exe" gives "app-2.exe".
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        // Checked before the path is built, so "..", which the pattern lets through, does not lead
        // out of the installers folder.
        if (name.empty() || name.front() == '.' ||
            !give_file(updates / "installers" / name, "application/octet-stream", response)) {
          answer_json(response, 404, {{"error", "No such installer."}});
          return;
        }
        response.status = 200;
      });
  service.add_route("POST", "/control/updates/feed",
                    [folder, feed = service.origin() + feed_path](const httplib::Request&,
                                                                  httplib::Response& response) {
                      if (const auto not_named = name_feed(folder, feed)) {
                        // 409 is for a refusal because updates would be installed; any other
                        // failure to name the feed is 500.
                        answer_json(response, not_named->would_install ? 409 : 500,
                                    {{"error", not_named->message}});
                        return;
                      }
                      answer_json(response, 200, {{"updates", feed}});
                    });
}

}  // namespace quorin::fixture
