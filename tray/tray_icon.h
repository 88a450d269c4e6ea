#pragma once
// The notification-area entry of the tray monitor: icon, tip (at most 63
// characters) and popup menu. Where the desktop has a system tray the entry
// is a QSystemTrayIcon; where it has none the program keeps running and the
// entry lives on in this object (icon, tip and whether it is added), which
// tests read. A system tray that turns up later is reported by
// trayAppeared(), which the program takes as "TaskbarCreated".
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

class QSystemTrayIcon;

namespace px::lanter {

// The pictures of the entry (our own drawings), by resource name:
// "MAINICON" (dispatcher running), "XDISABLE" (not running), and the
// partner edition's "OXBENA" and "OXBDIS".
QIcon TrayPicture(const QString& name);

// Mouse messages the entry reports (the callback's mouse message).
inline constexpr int kMouseMove = 0x200;
inline constexpr int kLeftButtonUp = 0x202;
inline constexpr int kRightButtonUp = 0x205;  // 517
inline constexpr int kLeftButtonDoubleClick = 0x203;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  void setMenu(QMenu* menu);
  // The record: picture and tip (cut to 63 characters).
  void setPicture(const QString& name);
  QString picture() const { return picture_; }
  void setTip(const QString& tip);
  QString tip() const { return tip_; }

  // Adds the entry (a system tray's, or this object's when there is none):
  // true when it is in place.
  bool add();
  // Shows the record in the entry; counted (modifications()).
  void modify();
  void remove();
  bool added() const { return added_; }
  bool onSystemTray() const { return system_ != nullptr; }
  int modifications() const { return modifications_; }

  // Opens the menu at `at` where no system tray opens it itself.
  void popupMenu(const QPoint& at);

  // Watches the system tray's entry: the pointer resting over it (the tray
  // asks for its tip) is reported as a move over the entry, mouse(kMouseMove),
  // as the shell reports one; a system tray reports no other move.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // A mouse message over the entry (kRightButtonUp when its menu opens).
  void mouse(int message);
  void trayAppeared();

 private:
  void watchTray();

  QMenu* menu_ = nullptr;
  QSystemTrayIcon* system_ = nullptr;
  QString picture_;
  QString tip_;
  bool added_ = false;
  int modifications_ = 0;
  bool trayWasThere_ = false;
  QTimer watch_;
};

}  // namespace px::lanter
