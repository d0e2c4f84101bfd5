// The web engine's floor for bench_window_start: the application's window (its title, its inner
// size and minimum, its menu bar) with the same two web views in the same layout, the shell
// page's files served under the same address and the website above them below the tab bar, and
// no application logic: no state, no commands, no threads, the engine's own defaults.
//
// window_floor UI_FOLDER WEBSITE DATA_FOLDER [--games]
// --games hides the website's view, as the application's Games tab does.
#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kScheme[] = "quorin";
constexpr char kHost[] = "app.invalid";
constexpr int kWidth = 1280;
constexpr int kHeight = 860;
constexpr int kTabBar = 44;

// The page's files from the source folder, as the application serves its embedded copies.
class Files : public QWebEngineUrlSchemeHandler {
 public:
  explicit Files(QString folder) : folder_(std::move(folder)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = job->requestUrl().path();
    QFile file(folder_ + path);
    if (path.contains(QLatin1String("..")) || !file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    QByteArray mime = "text/html";
    if (path.endsWith(QLatin1String(".js"))) mime = "text/javascript";
    if (path.endsWith(QLatin1String(".css"))) mime = "text/css";
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mime, body);
  }

 private:
  QString folder_;
};

// The views follow the content area: the shell over all of it, the website below the bar.
class Layout : public QObject {
 public:
  Layout(QWidget* content, QWidget* shell, QWidget* website)
      : content_(content), shell_(shell), website_(website) {
    content_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == content_ && event->type() == QEvent::Resize) {
      const int width = content_->width();
      const int height = content_->height();
      shell_->setGeometry(0, 0, width, height);
      website_->setGeometry(0, kTabBar, width, std::max(height - kTabBar, 0));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* content_;
  QWidget* shell_;
  QWidget* website_;
};

QMenuBar* menu_bar(QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  bar->setNativeMenuBar(false);
  QMenu* quorin = bar->addMenu(QStringLiteral("Quorin"));
  quorin->addAction(QStringLiteral("Home"));
  quorin->addAction(QStringLiteral("Reload"));
  quorin->addSeparator();
  quorin->addAction(QStringLiteral("Check for updates\u2026"));
  quorin->addSeparator();
  quorin->addAction(QStringLiteral("Quit"));
  QMenu* games = bar->addMenu(QStringLiteral("Games"));
  games->addAction(QStringLiteral("Games"));
  games->addAction(QStringLiteral("Play Room"));
  games->addAction(QStringLiteral("Leave the room"));
  return bar;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_floor UI_FOLDER WEBSITE DATA_FOLDER [--games]\n");
    return 2;
  }
  const bool games = argc > 4 && std::strcmp(argv[4], "--games") == 0;

  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Quorin"));
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QMenuBar* bar = menu_bar(&window);
  column->setMenuBar(bar);
  auto* content = new QWidget(&window);
  content->setMinimumSize(640, 560);
  column->addWidget(content);
  window.resize(kWidth, kHeight + bar->sizeHint().height());

  const QString data = QString::fromLocal8Bit(argv[3]);
  QWebEngineProfile profile(QStringLiteral("floor"));
  profile.setPersistentStoragePath(data);
  profile.setCachePath(data + QStringLiteral("/cache"));
  Files files(QString::fromLocal8Bit(argv[1]));
  profile.installUrlSchemeHandler(kScheme, &files);

  auto* shell = new QWebEngineView(content);
  shell->setPage(new QWebEnginePage(&profile, shell));
  auto* website = new QWebEngineView(content);
  website->setPage(new QWebEnginePage(&profile, website));
  Layout layout(content, shell, website);
  shell->setGeometry(0, 0, kWidth, kHeight);
  website->setGeometry(0, kTabBar, kWidth, kHeight - kTabBar);
  shell->load(QUrl(QStringLiteral("%1://%2/index.html").arg(kScheme, kHost)));
  website->load(QUrl(QString::fromLocal8Bit(argv[2])));
  if (games) website->hide();

  window.show();
  const int code = QApplication::exec();
  delete shell;
  delete website;
  return code;
}
