/*
 * Drives a page by running scripts in it and pumping the event loop until their answers come back.
 * Nearly everything rests on eval(), which wraps an expression so that a value or a thrown error
 * returns as JSON, and on wait_until(), which keeps Qt running meanwhile. Problems inside the page
 * become GoogleTest failures and a null result, so a caller goes on instead of stopping. The free
 * functions at the end turn the failures gathered that way into the exit code of the process.
 */
#include "testing/page_driver.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <iostream>
#include <memory>
#include <optional>

#include "framework/panic.h"

namespace quorin::testing {
namespace {

// The answer is JSON twice over: the view encodes the script's result, which is itself a string
// made by JSON.stringify. For the value 3 the outer parse gives the text {"value":3} and the inner
// one the object. Anything else comes out as a discarded value, which eval() rejects because it is
// no object.
nlohmann::json read_back(const std::string& json) {
  const auto outer = nlohmann::json::parse(json, nullptr, false);
  if (!outer.is_string()) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
}

}  // namespace

// The condition is tested before the clock, so it gets at least one try even with a zero limit,
// and then about every 5 ms.
bool PageDriver::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

nlohmann::json PageDriver::eval(std::string_view expression) {
  // Shared with the callback, which may still run after the wait below has given up and this call
  // has returned.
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
  // JSON.stringify drops an undefined value, which leaves {} here, so such an expression reads as
  // null without a failure.
  return result.value("value", nlohmann::json());
}

nlohmann::json PageDriver::element(std::string_view id) {
  // Dumping the id as JSON makes a quoted and escaped JavaScript string literal of it.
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

// A missing element reads as empty text, the same as an element without content.
std::string PageDriver::text(std::string_view id) {
  const nlohmann::json found = element(id);
  return found.is_object() ? found.value("text", std::string()) : std::string();
}

bool PageDriver::shown(std::string_view id) {
  const nlohmann::json found = element(id);
  return found.is_object() && found.value("shown", false);
}

nlohmann::json PageDriver::line(std::string_view id) {
  const nlohmann::json found = element(id);
  if (!found.is_object()) return nullptr;
  return nlohmann::json::array({found["text"], found["className"]});
}

nlohmann::json message_line(const std::string& text, const char* tone) {
  // With the tone "bad" the class is "message bad", without one just "message", in the [text,
  // class] shape that line() reads.
  return nlohmann::json::array({text, tone ? std::string("message ") + tone : "message"});
}

void PageDriver::click(std::string_view id) {
  eval("document.getElementById(" + nlohmann::json(std::string(id)).dump() + ").click()");
}

void PageDriver::key(int key, int modifiers) {
  // The web engine takes its input in a child widget that the view names as focus proxy; the view
  // itself serves only while there is none.
  QWidget* target = view.focusProxy() != nullptr ? view.focusProxy() : &view;
  QTest::keyClick(target, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
}

void PageDriver::focus(std::string_view id) {
  window.activateWindow();
  view.setFocus(Qt::OtherFocusReason);
  eval("document.getElementById(" + nlohmann::json(std::string(id)).dump() + ").focus()");
}

std::string PageDriver::focused() {
  const nlohmann::json id = eval(
      "document.activeElement && document.activeElement !== document.body "
      "? document.activeElement.id : ''");
  return id.is_string() ? id.get<std::string>() : std::string();
}

void PageDriver::let_it_paint() {
  // The counter goes back to 0 first, so the 2 left by an earlier shot does not count. The closing
  // 0 gives the expression a plain value to send back.
  eval(
      "(window.__shotFrames = 0, requestAnimationFrame(() => requestAnimationFrame(() => "
      "{ window.__shotFrames = 2; })), 0)");
  wait_until([&] { return eval("window.__shotFrames") == 2; });
  // This condition never holds, so the call is a plain pause of 150 ms during which the event loop
  // keeps running.
  wait_until([] { return false; }, std::chrono::milliseconds(150));
}

QImage PageDriver::save(const QImage& image, const std::string& name) {
  std::filesystem::create_directories(page_shots_folder());
  const auto path = page_shots_folder() / (name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
  return image;
}

QImage PageDriver::screenshot(const std::string& name) {
  let_it_paint();
  return save(window.grab().toImage(), name);
}

QImage PageDriver::screen_shot(const std::string& name) {
  let_it_paint();
  QScreen* screen = window.screen();
  return save(screen->grabWindow(0).toImage(), name);
}

PageDriver::Box PageDriver::box(std::string_view id) {
  const nlohmann::json rect =
      eval(R"((() => {
    const rect = document.getElementById()" +
           nlohmann::json(std::string(id)).dump() + R"().getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    return [rect.x * ratio, rect.y * ratio, rect.width * ratio, rect.height * ratio];
  })())");
  if (!rect.is_array() || rect.size() != 4) return {};
  // The page's rectangle is already scaled by its own ratio, while the view's offset is in Qt's
  // logical pixels and is scaled here. At ratio 2, an x of 10.4 in a view at the window's corner
  // gives 20.8, cut to 20.
  const QPoint origin = view.mapTo(&window, QPoint(0, 0)) * window.devicePixelRatioF();
  return {origin.x() + static_cast<int>(rect[0].get<double>()),
          origin.y() + static_cast<int>(rect[1].get<double>()),
          static_cast<int>(rect[2].get<double>()), static_cast<int>(rect[3].get<double>())};
}

bool print_failures() {
  bool failed = false;
  // Outside a running test there is no test info, and the answer is false.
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
  return failed;
}

void finish_session(const framework::AppHandle& app) {
  app.exit(print_failures() ? 1 : 0);
}

void stop_session_after(std::chrono::seconds limit) {
  // The timer fires only while the main thread runs its event loop, which the waits of the driver
  // do.
  QTimer::singleShot(limit, [] {
    print_failures();
    framework::stop_process("the session did not end in time", 3);
  });
}

std::filesystem::path page_shots_folder() {
  return QUORIN_PAGE_SHOTS_DIR;
}

}  // namespace quorin::testing
