/*
 * Runs a test body against the real page in a child process. The application's setup attaches the
 * double, opens the window with its web view, and queues the body for the event loop, after which
 * finish_session() ends the process. Inside the body, PageSession keeps page and test in step by
 * counting the calls the double has recorded: an event goes out, and the refresh it causes proves
 * that the page heard it. A count must therefore be read before the event that should raise it.
 */
#include "testing/page_session.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "framework/application.h"
#include "framework/asset_scheme.h"
#include "framework/panic.h"
#include "main/app_config.h"
#include "main/page_assets.h"

namespace quorin::testing {

[[noreturn]] void run_page_session(PageSessionOptions options, PageBody body) {
  if (std::getenv("DISPLAY") == nullptr) {
    framework::stop_process("needs $DISPLAY (scripts/test-session starts one)", 2);
  }
  // Dates as the expectations are written (LANG=C.UTF-8, TZ=UTC), before the web engine
  // starts: it takes the time zone from the environment and its language from Qt's locale.
  setenv("TZ", "UTC", 1);
  QLocale::setDefault(QLocale::c());
  auto context = app::build_generated_context(app::page_assets());
  if (!context) framework::stop_process(context.error(), 2);
  // Shared by the invoke handler, the setup and the queued body, so it outlives each of them.
  auto double_ = std::make_shared<AppDouble>();
  framework::Builder builder("app_tests");
  builder.invoke_handler([double_](framework::Invoke& call) { return double_->handle(call); });
  builder.setup(
      [double_, options, body](const framework::AppHandle& app) -> Result<void, std::string> {
        double_->attach(app);
        framework::WindowOptions window_options;
        window_options.label = "main";
        window_options.title = "Quorin";
        window_options.inner_size = {options.width, options.height};
        framework::Window* window = QUORIN_TRY(app.create_window(window_options));
        framework::WebViewOptions view_options;
        view_options.label = options.label;
        const framework::PhysicalSize size = window->inner_size();
        view_options.bounds = {0, 0, size.width, size.height};
        framework::WebView* view = QUORIN_TRY(window->add_webview(view_options));
        // Queued rather than run here, so that setup returns first and the body, whose waits run
        // nested event loops, starts from the application's own loop.
        QTimer::singleShot(0, [double_, app, window, view, body] {
          PageSession page(*double_, app, *window, *view);
          body(page);
          finish_session(app);
        });
        stop_session_after(std::chrono::seconds(55));
        return {};
      });
  auto application = builder.build(std::move(*context));
  if (!application) framework::stop_process(application.error(), 2);
  application->run({});
}

void expect_page_session(const PageSessionOptions& options, const PageBody& body) {
  // In this style GoogleTest starts the test binary anew for the child instead of only forking, so
  // the child begins without the parent's threads. It runs the test again up to this statement, so
  // whatever comes before it happens in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_page_session(options, body), ::testing::ExitedWithCode(0), "");
}

class PageSession::RequestLog : public QWebEngineUrlRequestInterceptor {
 public:
  explicit RequestLog(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

  // Only notes the address and leaves the request as it is; the lock lets urls() be read from
  // another thread.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const std::lock_guard lock(mutex_);
    urls_.push_back(info.requestUrl().toString().toStdString());
  }

  std::vector<std::string> urls() const {
    const std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

PageSession::PageSession(AppDouble& app_double, framework::AppHandle app_handle,
                         framework::Window& main_window, framework::WebView& web_view)
    : PageDriver(main_window, web_view),
      app(app_double),
      handle(std::move(app_handle)),
      request_log_(new RequestLog(web_view.page()->profile())) {
  // Set before open() loads anything, so the log includes the page's first request.
  web_view.page()->profile()->setUrlRequestInterceptor(request_log_);
}

std::vector<std::string> PageSession::requests() const {
  return request_log_->urls();
}

void PageSession::open() {
  app.forget_calls();
  view.load(framework::asset_url("index.html"));
  // Read once before the wait: on the Games tab the start counts as done after one identity_check
  // and two games_status calls, on another tab after a single games_status, with app_update_status
  // needed in both cases.
  const bool games = app.snapshot.tab == "games";
  const bool started = wait_until([&] {
    const std::size_t refreshes = app.count("games_status");
    return app.count("app_update_status") >= 1 &&
           (games ? app.count("identity_check") >= 1 && refreshes >= 2 : refreshes >= 1);
  });
  // A failed assertion returns from open() only; the body goes on, and the failure counts in the
  // verdict.
  ASSERT_TRUE(started) << "the page did not start; calls: " << app.describe_calls();
  settle();
}

bool PageSession::wait_for_call(std::string_view command, std::size_t seen) {
  return wait_until([&] { return app.count(command) > seen; });
}

void PageSession::settle() {
  // Count, then hold, then send: a hold queued after the event could miss the refresh it is meant
  // for, and a count taken late could include it. With 4 calls seen, the wait ends at the fifth.
  const std::size_t seen = app.count("games_status");
  app.answer_once("games_status", Reply::hold());
  app.send("status");
  EXPECT_TRUE(wait_for_call("games_status", seen)) << "the page did not hear the sentinel";
  // A script's answer comes back on the same channel as the page's calls, after those the page
  // made before it ran: a refresh the sentinel's own overtook shows up by now.
  eval("0");
}

void PageSession::render(const Snapshot& snapshot) {
  app.snapshot = snapshot;
  // Taken after the new snapshot is in place, so that the refresh counted here is answered from
  // it.
  const std::size_t seen = app.count("games_status");
  app.send("status");  // its refresh answers the snapshot...
  EXPECT_TRUE(wait_for_call("games_status", seen)) << "the page did not refresh";
  settle();  // ...and the page has handled that answer once this one arrives
}

void PageSession::render_update(const updates::UpdateStatus& status) {
  // The snapshot changes before the event goes out, so a page that asks again on hearing it gets
  // the same status.
  app.snapshot.update = status;
  app.send_update(status);
  settle();
}

}  // namespace quorin::testing
