// The jobs that reach the website tab: with its web view they run their body on it, without it
// they answer by themselves.
#include "main/command_jobs.h"

#include <gtest/gtest.h>

#include "framework/webview.h"
#include "shell_session.h"

namespace quorin::app::testing {
namespace {

// Flattens the variant so that a result can be compared and printed as JSON. The last line relies
// on Refused being the one alternative left; std::get would throw for another.
nlohmann::json unsaved_work_json(const website::UnsavedWork& work) {
  if (std::holds_alternative<website::unsaved_work::Clean>(work)) return "clean";
  if (std::holds_alternative<website::unsaved_work::Unsaved>(work)) return "unsaved";
  return {{"refused", std::get<website::unsaved_work::Refused>(work).message}};
}

TEST(WebsiteTabJobs, RunOnTheTabWhileItExistsAndAnswerByThemselvesWithout) {
  auto probes = std::make_shared<Seen>();
  auto checks = std::make_shared<Seen>();
  ShellOptions options;
  // Records true only if the body got the website's tab and ran off the main thread, so one value
  // covers both conditions.
  options.bodies.probe_unsaved_work = [probes](const website::Website&,
                                               const website::QuorinTab& tab) {
    probes->add(tab.label() == "quorin" && !on_main_thread(tab.app()));
    return website::UnsavedWork(website::unsaved_work::Unsaved{});
  };
  options.bodies.check_identity = [checks](website::Website&, const website::QuorinTab& tab) {
    checks->add(tab.label());
    return website::Identity(website::identity::SignedOut{});
  };
  // Copied before the options are moved into the session, because the jobs below take their bodies
  // directly and do not go through a page command.
  const CommandBodies bodies = options.bodies;
  expect_shell_session(std::move(options), [probes, checks, bodies](ShellSession& session) {
    // A failed job yields its error text instead of a state, so the comparison fails with the
    // reason in view.
    const auto probe = [&](bool automation) {
      auto finished =
          unsaved_work_job(bodies.probe_unsaved_work, session.app, session.state->website,
                           automation, session.state->tab_read_limit)
              .wait();
      return finished ? unsaved_work_json(*finished) : nlohmann::json(finished.error().description);
    };
    const auto identity = [&] {
      auto finished = identity_job(bodies.check_identity, session.app, session.state->website,
                                   session.state->tab_read_limit)
                          .wait();
      return finished ? website::identity_record(*finished)
                      : nlohmann::json(finished.error().description);
    };
    session.expect_eq(probe(false), "unsaved", "with the tab");
    session.expect_eq(probe(true), "unsaved", "with the tab, in automation mode");
    session.expect_eq(probes->all(), {true, true}, "probes on the tab, off the main thread");
    session.expect_eq(identity(), {{"state", "signed-out"}}, "the check with the tab");
    session.expect_eq(checks->count(), 1, "checks");

    // From here on the jobs find no web view. It is deleted on the main thread, where web views
    // must be handled.
    session.on_main_thread([&] { delete session.app.webview("quorin"); });
    // A known person is stored first, so the checks below can tell the job's own answer,
    // "unknown", from what the Website goes on remembering, acct-1.
    session.state->website->set_identity(website::Person{"acct-1", "one@example.test"});
    // Without the tab the mode decides: the usual probe refuses with a text for the person, the
    // automation probe reports clean.
    session.expect_eq(probe(false), {{"refused", "The Quorin tab is closed."}}, "without the tab");
    session.expect_eq(probe(true), "clean", "without the tab, in automation mode");
    session.expect_eq(identity(), {{"state", "unknown"}}, "the check without the tab");
    session.expect_eq(website::identity_json(*session.state->website),
                      {{"email", "one@example.test"}, {"id", "acct-1"}, {"state", "person"}},
                      "the remembered identity");
    // The counts stay at the two probes and one check made while the tab existed, so the later
    // answers came without a body.
    session.expect_eq(probes->count(), 2, "probes without the tab");
    session.expect_eq(checks->count(), 1, "checks without the tab");
  });
}

}  // namespace
}  // namespace quorin::app::testing
