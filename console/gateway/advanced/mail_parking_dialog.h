#pragma once
// Tfrmparking: "Mail Parking & Delay for Outbound
// Mails", opened from the Internet tab of the Advanced Options dialog. It
// reads and writes the six parking and delay values of the SMTP server's
// "Router" key itself (OK, or Yes to the question when it is closed with
// changes) and then tells the Advanced Options dialog to run the converter
// at its Exit.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <functional>

#include "desktop/common/context.h"

namespace px {

class Tfrmparking : public QDialog {
  Q_OBJECT

 public:
  // `saved` runs after every save (sets the converter flag).
  Tfrmparking(const DesktopContext& ctx, std::function<void()> saved, QWidget* parent = nullptr);

  bool isChanged() const { return changed_; }
  void Readdetails();
  // Writes the six values; false (said) when they could not be written.
  bool Savedetails();
  void btnokClick();
  void btncancelClick();

  QCheckBox* cbenablemailparking;
  QSpinBox* semailsize;
  QSpinBox* sehour;
  QSpinBox* semin;
  QCheckBox* cbenablemaildelay;
  QSpinBox* seafterdalay;
  QCheckBox* cbhighpriority;
  QPushButton* BTNok;
  QPushButton* BTNcancel;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void enable();
  void setChanged();
  // FormCloseQuery: the question when closed with changes.
  void askToSave();

  DesktopContext ctx_;
  std::function<void()> saved_;
  bool changed_ = false;
  bool asked_ = false;
  // Why the registry could not be read when the dialog opened ("" when it
  // could): the dialog then shows no values of its own, and saves none.
  QString unreadable_;
};

}  // namespace px
