#pragma once
// TAbout: the about box. Its title line is "Administrator for Parcelox"
// (the partner edition's own title there), two blanks and the version of
// "VerInfo.ini"; the caption is always "About Parcelox Administrator". The
// link label opens its own caption, a web address for virus information.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "desktop/common/context.h"

namespace px {

class TAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TAbout(const DesktopContext& ctx, bool partner, QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* lbltitle;
  QLabel* lblcontact;
  QLabel* lblcopyright;
  QLabel* lblportions;
  QLabel* lblwarning1;
  QLabel* lblwarning2;
  QLabel* lblwarning3;
  QLabel* lblwarning4;
  QLabel* lblwarning5;
  QLabel* Lblhttp;
  QPushButton* BtnOk;

  void LblhttpClick();
};

}  // namespace px
