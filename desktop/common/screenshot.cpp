/*
 * Saves a PNG picture of a program's windows when the screenshot directory seam is set. An event
 * filter on the application notices a window's paint and starts a timer; when that fires,
 * takeScreenshot grabs the window, encodes it in memory and hands the bytes to replace_file. A
 * property on the window marks it as taken, so later paints and direct calls stop early.
 */
#include "desktop/common/screenshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <string_view>

#include "desktop/common/context.h"
#include "platform/replace_file.h"
#include "platform/test_seams.h"

namespace px {

namespace {

constexpr const char* kTakenProperty = "pxScreenshotTaken";

QString screenshotDir() {
  const char* dir = seam::Value(seam::kScreenshotDir);
  return dir != nullptr ? QString::fromLocal8Bit(dir) : QString();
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
    // Paints that come within the delay each start a timer of their own. The first to fire sets
    // the property, and the others then return false from takeScreenshot.
    QTimer::singleShot(kSettleMs, w, [guard] {
      if (guard) takeScreenshot(guard);
    });
    return false;
  }
};

void install() {
  QCoreApplication* app = QCoreApplication::instance();
  // The property on the application keeps a second call from adding a second filter, and the
  // application owns the filter as its parent.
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
  // A slash would be read as a folder: an object named "a/b" is saved as "a_b".
  name.replace(u'/', u'_');
  return QDir(dir).filePath(programName() + u'-' + name + QStringLiteral(".png"));
}

bool takeScreenshot(QWidget* window) {
  if (window == nullptr || window->property(kTakenProperty).toBool()) return false;
  const QString path = screenshotPath(window);
  if (path.isEmpty()) return false;
  // Set before grab(), whose repaint would otherwise pass the filter and start another timer. It
  // also means a failed save is not tried again.
  window->setProperty(kTakenProperty, true);
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QPixmap picture = window->grab();
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return false;
  // A failed write leaves the picture taken before.
  return px::replace_file(QFile::encodeName(path).toStdString(),
                          std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

}  // namespace px
