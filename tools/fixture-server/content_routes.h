// The content server under "/quorin/client/api/":
//   GET games/{game}/latest                200 the envelope.json of the highest version published
//   GET games/{game}/{version}/{file}      200 the pack file's bytes (application/octet-stream)
// Both need "Authorization: Bearer {token}" of a live session that is not waiting (else 401) and
// "X-Quorin-Account" equal to that session's account id (else 403); 404 when nothing is there.
// Published packs are folders {content}/{game}/{version}/ holding envelope.json and the pack
// file, as tools/packsign and the tests' signed-pack helper write them; they are read at every
// request, so a test publishes by writing files. Other answers (error statuses, oversize or
// non-JSON bodies, redirects, cut bodies) are scripted through the control interface.
#pragma once

#include <filesystem>

#include "fixture_service.h"
#include "sign_in_routes.h"

namespace quorin::fixture {

struct ContentOptions {
  std::filesystem::path content;  // the folder of published packs
  SessionLookup sessions;
};

void add_content_routes(FixtureService& service, ContentOptions options);

}  // namespace quorin::fixture
