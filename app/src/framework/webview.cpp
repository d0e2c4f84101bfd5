/*
 * Shows a web page inside a window and passes the engine's events on to the application's
 * callbacks. The constructor sets up the page, its handlers, the bridge and the scripts before it
 * loads the first address. Callbacks go through run_main_thread_callback, and where an answer is
 * needed it starts as a refusal. Script results come back as JSON text, and events reach the page
 * through the bridge if the view has one.
 */
#include "framework/webview.h"

#include <QChildEvent>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWheelEvent>
#include <cmath>
#include <nlohmann/json.hpp>

#include "framework/bridge.h"
#include "framework/core.h"
#include "framework/panic.h"
#include "framework/window.h"

namespace quorin::framework {
namespace {

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&)> on_navigation)
      : QWebEnginePage(profile, parent), on_navigation_(std::move(on_navigation)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
    (void)type;
    // The handler judges main-frame navigations only; sub-frames, and pages without a handler, go
    // ahead.
    if (!is_main_frame || !on_navigation_) return true;
    // Stays false if the callback ends without giving an answer, which refuses the navigation.
    bool allow = false;
    run_main_thread_callback([&] { allow = on_navigation_(url); });
    return allow;
  }

 private:
  std::function<bool(const QUrl&)> on_navigation_;
};

void add_document_script(QWebEnginePage& page, const QString& name, const std::string& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(QString::fromStdString(source));
  // Runs before the page's own scripts, and in their world, so that they find what this script
  // defines.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page.scripts().insert(script);
}

// Converts lists and maps recursively. A type not handled here becomes null, so the receiver
// cannot tell it from a real null.
nlohmann::json to_json(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return nullptr;
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
      return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
      const double number = value.toDouble();
      // JSON has no NaN or infinity.
      if (!std::isfinite(number)) return nullptr;
      return number;
    }
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::QVariantList: {
      nlohmann::json array = nlohmann::json::array();
      for (const QVariant& item : value.toList()) array.push_back(to_json(item));
      return array;
    }
    case QMetaType::QVariantMap: {
      nlohmann::json object = nlohmann::json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        object[it.key().toStdString()] = to_json(it.value());
      }
      return object;
    }
    default:
      return nullptr;
  }
}

// Rounds to the nearest whole unit: at scale 1.5, both 100 and 101 physical pixels give 67. The
// scale must not be zero.
int to_logical(std::int64_t physical, double scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

WebView::WebView(Core& core, Window& window, const WebViewOptions& options,
                 QWebEngineProfile* profile)
    : QWebEngineView(&window.content()),
      core_(core),
      window_(window),
      label_(options.label),
      fixed_zoom_(options.fixed_zoom) {
  // Parented to this view, which deletes it.
  auto* page = new Page(profile, this, options.on_navigation);
  if (options.unknown_url_schemes) {
    page->settings()->setUnknownUrlSchemePolicy(*options.unknown_url_schemes);
  }
  if (options.background) page->setBackgroundColor(*options.background);
  if (options.on_new_window) {
    // Copied because the handler outlives the constructor, while `options` is only a reference to
    // the caller's object.
    auto on_new_window = options.on_new_window;
    QObject::connect(page, &QWebEnginePage::newWindowRequested, this,
                     [on_new_window](QWebEngineNewWindowRequest& request) {
                       // Not opening the request refuses the window.
                       const QUrl url = request.requestedUrl();
                       run_main_thread_callback([&] { on_new_window(url); });
                     });
  }
  if (options.on_certificate_error) {
    auto decide = options.on_certificate_error;
    QObject::connect(page, &QWebEnginePage::certificateError, this,
                     [decide](QWebEngineCertificateError error) {
                       // An error that cannot be overridden is rejected without asking the
                       // callback.
                       bool accept = false;
                       if (error.isOverridable()) {
                         run_main_thread_callback(
                             [&] { accept = decide(error.url(), error.certificateChain()); });
                       }
                       if (accept) {
                         error.acceptCertificate();
                       } else {
                         error.rejectCertificate();
                       }
                     });
  }
  // Only a view that the authority grants something gets the bridge, the channel and the global
  // scripts; the initialization scripts further down are added either way.
  if (core_.context.authority.grants_anything_to(label_, window.label())) {
    bridge_ = new Bridge(core_, *this, page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QString::fromLatin1(kBridgeObjectName), bridge_);
    // The main world is where the page's own scripts run, so they can reach the channel.
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    int index = 0;
    for (const std::string& source : core_.context.global_scripts) {
      add_document_script(*page, QStringLiteral("quorin-global-%1").arg(index++), source);
    }
  }
  int index = 0;
  for (const std::string& source : options.initialization_scripts) {
    add_document_script(*page, QStringLiteral("quorin-init-%1").arg(index++), source);
  }
  // Handlers and scripts are in place by now; a document-creation script added after the load
  // began could miss the first document. An invalid address, such as a default QUrl, loads
  // nothing.
  setPage(page);
  set_bounds(options.bounds);
  if (options.url.isValid()) load(options.url);
}

WebView::~WebView() {
  const auto found = core_.webviews.find(label_);
  // The label may by now belong to another live view, whose entry must stay; only an entry for
  // this view or a cleared one is erased.
  if (found != core_.webviews.end() && (found->second == this || found->second.isNull())) {
    core_.webviews.erase(found);
  }
}

bool WebView::event(QEvent* event) {
  // The engine renders into a child widget, made anew when its renderer is; the wheel reaches
  // that child.
  if (fixed_zoom_ && event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) child->installEventFilter(this);
  }
  return QWebEngineView::event(event);
}

bool WebView::eventFilter(QObject* watched, QEvent* event) {
  // Only a wheel turn with Ctrl held is swallowed; plain scrolling goes through.
  if (fixed_zoom_ && event->type() == QEvent::Wheel &&
      static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) {
    return true;  // the engine would zoom
  }
  return QWebEngineView::eventFilter(watched, event);
}

// Takes physical pixels, while Qt places widgets in logical ones. Position and size are rounded
// separately, so edges can shift by one: at scale 1.5, x 1 and width 1 both give 1, an edge at 2,
// though physical 2 alone rounds to 1.
void WebView::set_bounds(const PhysicalRect& bounds) {
  const double scale = window_.scale_factor();
  setGeometry(to_logical(bounds.x, scale), to_logical(bounds.y, scale),
              to_logical(bounds.width, scale), to_logical(bounds.height, scale));
}

void WebView::set_focus() {
  setFocus(Qt::OtherFocusReason);
}

Result<void, std::string> WebView::navigate(const QUrl& url) {
  // There is no base to resolve a relative address against. Success means that the load was
  // started, not that it finished.
  if (!url.isValid() || url.isRelative()) {
    return unexpected("not an absolute address: " + url.toString().toStdString());
  }
  load(url);
  return {};
}

void WebView::reload_page() {
  reload();
}

QUrl WebView::current_url() const {
  return page()->url();
}

QUrl WebView::committed_url() const {
  // Read from the current history entry, where current_url asks the page itself.
  return page()->history()->currentItem().url();
}

void WebView::eval(const std::string& script, std::function<void(std::string json)> done) {
  eval(ScriptWorld::main, script, std::move(done));
}

void WebView::eval(ScriptWorld world, const std::string& script,
                   std::function<void(std::string json)> done) {
  // The application world shares the document with the page but not its script variables, so a
  // script that needs the page's globals must run in the main world.
  const quint32 world_id = world == ScriptWorld::application
                               ? QWebEngineScript::ApplicationWorld
                               : QWebEngineScript::MainWorld;
  // Returns before the script has run; `done` gets the result later and may be empty.
  page()->runJavaScript(QString::fromStdString(script), world_id,
                        [done = std::move(done)](const QVariant& value) {
                          if (!done) return;
                          // Compact output; the replace handler substitutes invalid UTF-8, where
                          // the default would throw inside the engine's callback.
                          const std::string json = to_json(value).dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace);
                          run_main_thread_callback([&] { done(json); });
                        });
}

void WebView::deliver_event(const std::string& name, const std::string& payload_json) {
  // Without a bridge the event is dropped silently.
  if (bridge_ != nullptr) bridge_->deliver_event(name, payload_json);
}

}  // namespace quorin::framework
