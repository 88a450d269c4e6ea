/*
 * Keeps the entry's picture, tip and menu and shows them through a QSystemTrayIcon when the
 * desktop has a system tray. setPicture() and setTip() only store; add() or modify() brings the
 * values to the entry. Activations and tooltip requests go out as mouse() codes, and a timer
 * watches for a tray that turns up later.
 */
#include "tray/tray_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace px::lanter {

namespace {

constexpr int kTipMax = 63;
constexpr int kTrayWatchMs = 2000;

// A shield with an envelope: green when the dispatcher runs, grey with a
// red bar when it does not; the partner edition's pictures are blue.
QPixmap Draw(bool running, bool partner, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // All shapes are laid out on a 32 by 32 grid; at size 16 the factor is 0.5 and the 16 wide
  // envelope takes 8 pixels.
  p.scale(size / 32.0, size / 32.0);
  QPainterPath shield;
  shield.moveTo(16, 1);
  shield.lineTo(29, 6);
  shield.cubicTo(29, 19, 24, 26, 16, 31);
  shield.cubicTo(8, 26, 3, 19, 3, 6);
  shield.closeSubpath();
  // The edition shows only while running; stopped, both are grey.
  QColor fill = running ? (partner ? QColor(40, 110, 200) : QColor(40, 150, 80)) : QColor(140, 140, 140);
  p.setPen(QPen(fill.darker(160), 1.5));
  p.setBrush(fill);
  p.drawPath(shield);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(Qt::white);
  const QRectF env(8, 10, 16, 11);
  p.drawRect(env);
  p.drawLine(env.topLeft(), QPointF(16, 16.5));
  p.drawLine(env.topRight(), QPointF(16, 16.5));
  if (!running) {
    p.setPen(QPen(QColor(210, 30, 30), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 27), QPointF(26, 5));
  }
  return pm;
}

}  // namespace

// Any name but the two running ones gives the stopped picture, "XDISABLE" for example.
QIcon TrayPicture(const QString& name) {
  const bool running = name == u"MAINICON" || name == u"OXBENA";
  const bool partner = name.startsWith(u"OXB");
  QIcon icon;
  for (int size : {16, 22, 32, 48}) icon.addPixmap(Draw(running, partner, size));
  return icon;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  // Noted at the start, so that a tray already there is not announced as new.
  trayWasThere_ = QSystemTrayIcon::isSystemTrayAvailable();
  watch_.setInterval(kTrayWatchMs);
  connect(&watch_, &QTimer::timeout, this, &TrayIcon::watchTray);
  watch_.start();
}

TrayIcon::~TrayIcon() { remove(); }

void TrayIcon::setMenu(QMenu* menu) {
  menu_ = menu;
  if (system_ != nullptr) system_->setContextMenu(menu);
}

void TrayIcon::setPicture(const QString& name) { picture_ = name; }

void TrayIcon::setTip(const QString& tip) { tip_ = tip.left(kTipMax); }

bool TrayIcon::add() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // The entry is made once; add() after remove() shows the same object again.
    if (system_ == nullptr) {
      system_ = new QSystemTrayIcon(this);
      system_->setContextMenu(menu_);
      system_->installEventFilter(this);
      connect(system_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
          case QSystemTrayIcon::Context:
            emit mouse(kRightButtonUp);
            break;
          case QSystemTrayIcon::DoubleClick:
            emit mouse(kLeftButtonDoubleClick);
            break;
          case QSystemTrayIcon::Trigger:
            emit mouse(kLeftButtonUp);
            break;
          // Other reasons, such as a middle click, count as a mouse move.
          default:
            emit mouse(kMouseMove);
            break;
        }
      });
    }
    system_->setIcon(TrayPicture(picture_));
    system_->setToolTip(tip_);
    system_->show();
  }
  // Set even without a system tray, so that the owner's state does not depend on the desktop.
  added_ = true;
  return true;
}

void TrayIcon::modify() {
  // Counts each request, also one that finds no entry to change.
  ++modifications_;
  if (system_ == nullptr || !added_) return;
  system_->setIcon(TrayPicture(picture_));
  system_->setToolTip(tip_);
}

void TrayIcon::remove() {
  if (system_ != nullptr) system_->hide();
  added_ = false;
}

void TrayIcon::popupMenu(const QPoint& at) {
  // A system tray opens the entry's menu itself.
  if (system_ != nullptr || menu_ == nullptr) return;
  menu_->popup(at);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) emit mouse(kMouseMove);
  return QObject::eventFilter(watched, event);
}

void TrayIcon::watchTray() {
  const bool there = QSystemTrayIcon::isSystemTrayAvailable();
  // Emits on the change from absent to present, not on each tick while the tray stays.
  if (there && !trayWasThere_) emit trayAppeared();
  trayWasThere_ = there;
}

}  // namespace px::lanter
