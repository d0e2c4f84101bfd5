// The two update commands through the page's global object in a real page against a real App
// and the fixture server's release feed: what the page hears while a check runs, and a cancel
// from the page while the installer download is held back.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <thread>

#include "main/update_tasks.h"
#include "published_release.h"
#include "shell_session.h"
#include "updates/update_status_cell.h"

namespace quorin::app::testing {
namespace {

using release_testing::ReleaseSpec;

// The session's App pointed at its fixture server's feed.
void use_feed(ShellSession& session) {
  session.state->update_settings.feed =
      QUrl(QString::fromStdString(release_testing::feed_url(session.server.port())));
  session.state->update_settings.certificate = session.server.certificate();
}

std::vector<std::string> phases(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> seen;
  for (const auto& event : events) seen.push_back(event.value("phase", ""));
  return seen;
}

TEST(UpdateCommands, ACheckFromThePageShowsCheckingThenAvailable) {
  expect_shell_session({}, [](ShellSession& session) {
    use_feed(session);
    release_testing::publish_release(session.server.folder(), session.server.port(), {});
    const Answer answer = session.call("app_update_check");
    session.check(answer.ok, "app_update_check: " + answer.value.dump());
    session.expect_eq(answer.value["error"], nullptr, "the answer's error");
    session.expect_eq(answer.value["phase"], "available", "the answer's phase");
    session.expect_eq(answer.value["version"], "0.3.0", "the answer's version");
    session.expect_eq(answer.value["date"], "1738324800", "the answer's date");
    session.expect_eq(nlohmann::json(phases(session.events("app-update"))),
                      {"checking", "available"}, "what the page heard");
  });
}

TEST(UpdateCommands, ACancelFromThePageEndsAHeldDownload) {
  ShellOptions options;
  // The probe and the room are not reached: the cancel ends the attempt in its download.
  expect_shell_session(std::move(options), [](ShellSession& session) {
    use_feed(session);
    release_testing::publish_release(session.server.folder(), session.server.port(),
                                     {.installer_bytes = std::string(5000, 'h')});
    session.server.script({{"method", "GET"},
                           {"path", "/updates/installers/quorin-setup-0.3.0"},
                           {"bodyFile", "updates/installers/quorin-setup-0.3.0"},
                           {"chunkBytes", 1000},
                           {"chunkDelayMs", 5000},
                           {"contentType", "application/octet-stream"}});
    const int install = session.start("app_update_install", {{"version", "0.3.0"}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (session.state->update_status.snapshot().received.value_or(0) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    const std::size_t heard = session.events("app-update").size();
    const Answer cancel = session.call("app_update_cancel");
    session.check(cancel.ok, "app_update_cancel: " + cancel.value.dump());
    // The request's own event, sent before the answer: the answer is a snapshot taken after it,
    // which the download, looking at the request every 100 ms, may already have ended.
    const std::vector<nlohmann::json> events = session.events("app-update");
    nlohmann::json requested;
    for (std::size_t i = heard; i < events.size() && requested.is_null(); ++i) {
      if (events[i].value("cancelling", false)) requested = events[i];
    }
    session.expect_eq(requested["phase"], "downloading", "the cancel's phase");
    const Answer installed = session.wait(install, 10s);
    session.expect_eq(installed.ok, false, "the install answered");
    session.expect_eq(installed.value, updates::update_cancelled_message(), "the install's error");
    const updates::UpdateStatus now = session.state->update_status.snapshot();
    session.expect_eq(std::string(updates::update_phase_name(now.phase)), "available", "phase");
    session.expect_eq(now.notice.value_or(""), updates::update_cancelled_message(), "notice");
    session.check(!session.state->update_busy.load(), "the busy flag was cleared");
  });
}

}  // namespace
}  // namespace quorin::app::testing
