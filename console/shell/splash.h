#pragma once
// TSplash: the console's splash, shown modally. Its picture is
// "splash.bmp" of the console's directory when that file exists, else the
// designed one; the window takes the picture's size, has no border and
// closes itself after 3000 ms or on a click.
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "desktop/common/context.h"

namespace px {

class TSplash : public QDialog {
  Q_OBJECT

 public:
  explicit TSplash(const DesktopContext& ctx, bool partner = false, QWidget* parent = nullptr);

  QLabel* Image1;
  QTimer* Timer1;
  // Whether the picture came from "splash.bmp".
  bool pictureFromFile() const { return fromFile_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void finish();

  bool fromFile_ = false;
};

}  // namespace px
