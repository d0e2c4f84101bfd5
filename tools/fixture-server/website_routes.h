// The fixture website: the service's website as the application's website tab meets it, served
// on the website listeners (plain http, and the same over TLS) beside the service's routes.
//
//   GET  /cdn-cgi/access/login        the access gateway's sign-in page, its form filled in with
//                                     the fixture's own account; with "id" and "email"
//                                     (and optionally "waiting", a message) in the query it
//                                     starts a website session (HttpOnly cookie; with
//                                     "remember=1" kept for 30 days) and answers 302 to /quorin/
//   GET  /cdn-cgi/access/logout       ends the website session, 302 to the sign-in page (any
//                                     query; the path with "/" or more after it is not a logout)
//   GET  /quorin/...                  the website's pages (signed out: 302 to the sign-in page):
//                                     #app-host with the e-mail and the links the tab's rules
//                                     meet. Switches in the query:
//                                       work=prevent|return|returnValue|busy  a leaving handler
//                                         that prevents the default, returns a text, sets
//                                         returnValue, or spins for 6 s
//                                       host=none|late  no #app-host, or one added after 2 s
//                                       slow=1          an image that keeps the page loading
//                                       spoof=1         the page replaces its fetch and plants
//                                                       and overwrites __quorin_app_* properties
//   GET  /quorin/api/session          200 {"email","id"}; waiting 403 {"error","waiting"};
//                                     signed out 302 to the sign-in page
//   POST /quorin/api/client/login/approve {"code"}: approves the code in the sign-in service for
//                                     the session's account, 200 {}; unknown code 404; waiting
//                                     403; signed out 302
// Control (on the service's own listener):
//   POST /control/website/close       the website listeners stop: later requests of a loaded
//                                     page get no response
//   GET  /control/website             {"http","https"}: the website's addresses on both listeners
#pragma once

#include <functional>
#include <string>

#include "fixture_service.h"
#include "sign_in_routes.h"

namespace quorin::fixture {

struct WebsiteOptions {
  std::string service_origin;  // "https://127.0.0.1:{port}", linked from the pages
  std::string http_address;    // "http://127.0.0.1:{port}/quorin/"
  std::string https_address;   // "https://127.0.0.1:{port}/quorin/"
  CodeApproval approve;
  std::function<void()> close;  // stops the website listeners; returns once they refuse
};

void add_website_routes(FixtureService& service, WebsiteOptions options);

}  // namespace quorin::fixture
