#include "desktop/common/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "desktop/common/context.h"

namespace px {

namespace {

constexpr const char* kTakenProperty = "pxScreenshotTaken";

QString screenshotDir() {
  const char* env = std::getenv("PARCELOX_SCREENSHOT_DIR");
  return (env != nullptr && *env != '\0') ? QString::fromLocal8Bit(env) : QString();
}

bool photographed(const QWidget* w) {
  if (!w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

class ScreenshotFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!photographed(w) || w->property(kTakenProperty).toBool() || screenshotDir().isEmpty()) return false;
    // Grabbed a moment after the first paint, once the delayed layouts of
    // the window (scroll ranges, resized columns) have run; grab() paints
    // the window again.
    QPointer<QWidget> guard(w);
    QTimer::singleShot(kSettleMs, w, [guard] {
      if (guard) takeScreenshot(guard);
    });
    return false;
  }
};

void install() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->property("pxScreenshotSeam").toBool()) return;
  app->setProperty("pxScreenshotSeam", true);
  app->installEventFilter(new ScreenshotFilter(app));
}

}  // namespace

void installScreenshotSeam() { install(); }

QString screenshotPath(const QWidget* window) {
  const QString dir = screenshotDir();
  if (dir.isEmpty() || window == nullptr) return {};
  QString name = window->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(window->metaObject()->className());
  name.replace(u'/', u'_');
  return QDir(dir).filePath(programName() + u'-' + name + QStringLiteral(".png"));
}

bool takeScreenshot(QWidget* window) {
  if (window == nullptr || window->property(kTakenProperty).toBool()) return false;
  const QString path = screenshotPath(window);
  if (path.isEmpty()) return false;
  window->setProperty(kTakenProperty, true);
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QPixmap picture = window->grab();
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || !picture.save(&f, "PNG")) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

}  // namespace px
