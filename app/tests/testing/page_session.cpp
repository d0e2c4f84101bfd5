#include "testing/page_session.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/application.h"
#include "framework/asset_scheme.h"
#include "framework/panic.h"
#include "main/app_config.h"
#include "main/page_assets.h"

namespace quorin::testing {
namespace {

// Prints the running test's failures where the parent process shows them, and ends the
// session with the verdict.
void finish(const framework::AppHandle& app) {
  bool failed = false;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    const ::testing::TestResult& result = *info->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.failed()) continue;
      failed = true;
      std::cerr << (part.file_name() ? part.file_name() : "?") << ":" << part.line_number() << ": "
                << part.message() << std::endl;
    }
  }
  app.exit(failed ? 1 : 0);
}

nlohmann::json read_back(const std::string& json) {
  const auto outer = nlohmann::json::parse(json, nullptr, false);
  if (!outer.is_string()) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
}

}  // namespace

std::filesystem::path page_shots_folder() {
  return QUORIN_PAGE_SHOTS_DIR;
}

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
        QTimer::singleShot(0, [double_, app, window, view, body] {
          PageSession page(*double_, app, *window, *view);
          body(page);
          finish(app);
        });
        QTimer::singleShot(55000, [] { framework::stop_process("page session: timed out", 3); });
        return {};
      });
  auto application = builder.build(std::move(*context));
  if (!application) framework::stop_process(application.error(), 2);
  application->run({});
}

void expect_page_session(const PageSessionOptions& options, const PageBody& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_page_session(options, body), ::testing::ExitedWithCode(0), "");
}

class PageSession::RequestLog : public QWebEngineUrlRequestInterceptor {
 public:
  explicit RequestLog(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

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
    : app(app_double),
      handle(std::move(app_handle)),
      window(main_window),
      view(web_view),
      request_log_(new RequestLog(web_view.page()->profile())) {
  web_view.page()->profile()->setUrlRequestInterceptor(request_log_);
}

std::vector<std::string> PageSession::requests() const {
  return request_log_->urls();
}

void PageSession::open() {
  app.forget_calls();
  view.load(framework::asset_url("index.html"));
  const bool games = app.snapshot.tab == "games";
  const bool started = wait_until([&] {
    const std::size_t refreshes = app.count("games_status");
    return app.count("app_update_status") >= 1 &&
           (games ? app.count("identity_check") >= 1 && refreshes >= 2 : refreshes >= 1);
  });
  ASSERT_TRUE(started) << "the page did not start; calls: " << app.describe_calls();
  settle();
}

bool PageSession::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

bool PageSession::wait_for_call(std::string_view command, std::size_t seen) {
  return wait_until([&] { return app.count(command) > seen; });
}

void PageSession::settle() {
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
  const std::size_t seen = app.count("games_status");
  app.send("status");  // its refresh answers the snapshot...
  EXPECT_TRUE(wait_for_call("games_status", seen)) << "the page did not refresh";
  settle();  // ...and the page has handled that answer once this one arrives
}

void PageSession::render_update(const updates::UpdateStatus& status) {
  app.snapshot.update = status;
  app.send_update(status);
  settle();
}

nlohmann::json PageSession::eval(std::string_view expression) {
  auto answer = std::make_shared<std::optional<std::string>>();
  const std::string script = "JSON.stringify((() => { try { return { value: (" +
                             std::string(expression) +
                             ") }; } catch (error) { return { error: String(error) }; } })())";
  view.eval(script, [answer](std::string json) { *answer = std::move(json); });
  if (!wait_until([&] { return answer->has_value(); })) {
    ADD_FAILURE() << "no answer from the page for " << expression;
    return nullptr;
  }
  const nlohmann::json result = read_back(**answer);
  if (!result.is_object()) {
    ADD_FAILURE() << "unreadable answer " << **answer << " for " << expression;
    return nullptr;
  }
  if (result.contains("error")) {
    ADD_FAILURE() << result["error"].get<std::string>() << " in " << expression;
    return nullptr;
  }
  return result.value("value", nlohmann::json());
}

nlohmann::json PageSession::element(std::string_view id) {
  return eval(R"((() => {
    const element = document.getElementById()" +
              nlohmann::json(std::string(id)).dump() + R"();
    if (!element) return null;
    return {
      text: element.textContent,
      hidden: element.hidden,
      disabled: element.disabled === true,
      className: element.className,
      shown: element.getClientRects().length > 0,
    };
  })())");
}

std::string PageSession::text(std::string_view id) {
  const nlohmann::json found = element(id);
  return found.is_object() ? found.value("text", std::string()) : std::string();
}

bool PageSession::shown(std::string_view id) {
  const nlohmann::json found = element(id);
  return found.is_object() && found.value("shown", false);
}

nlohmann::json PageSession::line(std::string_view id) {
  const nlohmann::json found = element(id);
  if (!found.is_object()) return nullptr;
  return nlohmann::json::array({found["text"], found["className"]});
}

nlohmann::json message_line(const std::string& text, const char* tone) {
  return nlohmann::json::array({text, tone ? std::string("message ") + tone : "message"});
}

void PageSession::click(std::string_view id) {
  eval("document.getElementById(" + nlohmann::json(std::string(id)).dump() + ").click()");
}

void PageSession::key(int key, int modifiers) {
  QWidget* target = view.focusProxy() != nullptr ? view.focusProxy() : &view;
  QTest::keyClick(target, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
}

void PageSession::focus(std::string_view id) {
  window.activateWindow();
  view.setFocus(Qt::OtherFocusReason);
  eval("document.getElementById(" + nlohmann::json(std::string(id)).dump() + ").focus()");
}

std::string PageSession::focused() {
  const nlohmann::json id = eval(
      "document.activeElement && document.activeElement !== document.body "
      "? document.activeElement.id : ''");
  return id.is_string() ? id.get<std::string>() : std::string();
}

QImage PageSession::screenshot(const std::string& name) {
  // Two frames and a moment for the compositor, so the pixels show the state just rendered.
  eval(
      "(window.__shotFrames = 0, requestAnimationFrame(() => requestAnimationFrame(() => "
      "{ window.__shotFrames = 2; })), 0)");
  wait_until([&] { return eval("window.__shotFrames") == 2; });
  wait_until([] { return false; }, std::chrono::milliseconds(150));
  // Drawn from the window itself: another test's window on the same display cannot cover it.
  const QImage image = window.grab().toImage();
  std::filesystem::create_directories(page_shots_folder());
  const auto path = page_shots_folder() / (name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
  return image;
}

PageSession::Box PageSession::box(std::string_view id) {
  const nlohmann::json rect =
      eval(R"((() => {
    const rect = document.getElementById()" +
           nlohmann::json(std::string(id)).dump() + R"().getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    return [rect.x * ratio, rect.y * ratio, rect.width * ratio, rect.height * ratio];
  })())");
  if (!rect.is_array() || rect.size() != 4) return {};
  const QPoint origin = view.mapTo(&window, QPoint(0, 0)) * window.devicePixelRatioF();
  return {origin.x() + static_cast<int>(rect[0].get<double>()),
          origin.y() + static_cast<int>(rect[1].get<double>()),
          static_cast<int>(rect[2].get<double>()), static_cast<int>(rect[3].get<double>())};
}

}  // namespace quorin::testing
