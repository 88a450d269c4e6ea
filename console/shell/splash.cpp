// TSplash: the console's splash.
#include "console/shell/splash.h"

#include <QEvent>
#include <QPixmap>
#include <QScreen>

#include "console/shell/admin_glyphs.h"
#include "desktop/common/local_path.h"
#include "platform/path_case.h"

namespace px {

TSplash::TSplash(const DesktopContext& ctx, bool partner, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TSplash"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setScaledContents(true);
  // QLabel has no clicked signal, so presses on the picture are caught through the event filter.
  Image1->installEventFilter(this);
  QPixmap picture;
  const std::string file = resolve_case(toLocalPath(ctx.inAppDir(QStringLiteral("splash.bmp"))));
  // load() returns false for a missing file and also for one that is no readable picture; both
  // fall back to the built-in picture.
  fromFile_ = picture.load(fromLocalPath(file));
  if (!fromFile_) picture = SplashPicture(partner);
  Image1->setPixmap(picture);
  // A provisional size; showEvent replaces it with the picture's.
  resize(392, 193);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setSingleShot(true);
  Timer1->setInterval(3000);
  connect(Timer1, &QTimer::timeout, this, &TSplash::finish);
}

void TSplash::showEvent(QShowEvent* event) {
  // The window takes the picture's size, centred on the screen.
  const QSize size = Image1->pixmap().size();
  Image1->setGeometry(QRect(QPoint(0, 0), size));
  setFixedSize(size);
  // Comes after setFixedSize because rect() must already have the final size for the centring to
  // be right.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
  // Started on showing, not in the constructor, so the 3000 ms count from when the splash appears.
  Timer1->start();
}

bool TSplash::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && event->type() == QEvent::MouseButtonPress) finish();
  return QDialog::eventFilter(watched, event);
}

void TSplash::finish() {
  // After a click the timer is still running and would otherwise call this again.
  Timer1->stop();
  accept();
}

}  // namespace px
