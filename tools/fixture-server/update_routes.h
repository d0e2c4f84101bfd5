// The release feed of the self-update:
//   GET /updates/latest.json           200 {folder}/updates/latest.json as application/json,
//                                      204 while there is none
//   GET /updates/installers/{name}     200 {folder}/updates/installers/{name} as
//                                      application/octet-stream, 404 when there is none
// Both are read at every request, so a test publishes a release by writing files
// (tools/releasesign writes both); scripted answers override them.
// Control:
//   POST /control/updates/feed         names the feed's address in fixture.json as "updates"
//                                      (fixture_file.h): 200 {"updates"}; 409 {"error"}, the file
//                                      as it was, unless its "installUpdates" is false
#pragma once

#include <filesystem>

#include "fixture_service.h"

namespace quorin::fixture {

void add_update_routes(FixtureService& service, const std::filesystem::path& folder);

}  // namespace quorin::fixture
