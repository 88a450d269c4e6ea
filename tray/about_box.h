#pragma once
// Tabout: the about box of the tray monitor. A borderless picture
// ("splash.bmp" of the install directory), centred on the screen, with the
// product's version in the label `mailversion` 15 pixels above its bottom
// edge. Clicking the picture closes it.
#include <QDialog>
#include <QLabel>
#include <QString>

#include "desktop/common/context.h"

namespace px::lanter {

// The build of a family version text: what follows its second ".", up to
// and including a third "." when there is one; empty with fewer than two
// dots.
QString getbuild(const QString& version);

struct AboutVersions {
  QString family;       // WIN.INI [Ivrel] Version
  QString servicePack;  // WIN.INI [Parcelox] Servicepack
  QString product;      // verinfo.ini [General] Version
  QString productInfo;  // main ini [General] ParceloxPInfo
  bool partner = false;
};

class Tabout : public QDialog {
  Q_OBJECT

 public:
  Tabout(const DesktopContext& ctx, const AboutVersions& versions, QWidget* parent = nullptr);

  // Whether the picture could be loaded (without it the box is not shown).
  bool loaded() const { return loaded_; }
  QString loadError() const { return loadError_; }

  QLabel* Image1;
  QLabel* mailversion;

 signals:
  // The picture was clicked: the box may be opened again.
  void allowAgain();

 public slots:
  void Image1Click();
  // The close key closes it as a click does, so it can be opened again.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate(const DesktopContext& ctx, const AboutVersions& versions);
  void FormShow();

  bool loaded_ = false;
  QString loadError_;
};

}  // namespace px::lanter
