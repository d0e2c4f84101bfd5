// The service's sign-in interface under "/quorin/client/", with device-link approval given
// through the control interface (a test, or later a website page, approves a code).
//
//   POST /quorin/client/login/start      201 {"approveUrl","code","pollSeconds","secret"}
//   POST /quorin/client/login/token      202 while pending, 200 {"token"} once approved,
//                                        400 {"error"} for an unknown code or secret
//   GET  /quorin/client/api/session      200 {"email","id"}, 403 {"error","waiting":true}, 401
//   POST /quorin/client/session/renew    200 {"token"} (the old token ends), 401
//   POST /quorin/client/session/logout   204, 401
// Control (an account not named is the fixture's own, below):
//   POST /control/approve    {"code","id","email","waiting" (optional message)}
//   POST /control/sessions   {"id","email","waiting"} gives {"token"}: a session without a link
//   GET  /control/sessions   [{"token","id","email","waiting"}], the live sessions
//   GET  /control/links      [{"code","approved"}], the device links whose token is not collected
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fixture_service.h"

namespace quorin::fixture {

struct SignInOptions {
  std::uint64_t poll_seconds = 1;
};

// The fixture's own account: the one the website's sign-in form is filled in with, and the one
// a control request that names no account acts for.
inline constexpr char kOwnAccountId[] = "account-1";
inline constexpr char kOwnAccountEmail[] = "player@example.test";

// An account of the sign-in service.
struct FixtureAccount {
  std::string id;
  std::string email;
  Json waiting;  // a message, or null
};

// The account id of the live session with this bearer token, when it is not waiting; for the
// other interfaces that take the session's token (the content server).
using SessionLookup = std::function<std::optional<std::string>(const std::string& token)>;
// Approves a device-link code for an account, as someone signed in to the website does;
// false for a code that is not known.
using CodeApproval = std::function<bool(const std::string& code, const FixtureAccount& account)>;

struct SignInRoutes {
  SessionLookup sessions;
  CodeApproval approve;
};

SignInRoutes add_sign_in_routes(FixtureService& service, SignInOptions options);

}  // namespace quorin::fixture
