#pragma once
// Tfrmparking: "Mail Parking & Delay for Outbound Mails", opened from the
// Advanced Options dialog's "Mail Parking" button. It edits the six parking
// and delay values of the SMTP server's Router key (the engine reads them
// for every outbound message): parking on, the size above which mail is
// parked (KB) and the time of day after which it is sent, delay on and its
// minutes, and whether both also hold high-priority mail.
//
// OK writes the six values (creating the key when needed) and closes;
// Cancel, Esc and the close box close, asking first whether to save when
// something changed. A save asks the Advanced Options dialog to start the
// SMTP server's converter when it is left (converterRequested).
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "desktop/common/context.h"

namespace px {

class Tfrmparking : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmparking(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* cbenablemailparking;
  QSpinBox* semailsize;
  QSpinBox* sehour;
  QSpinBox* semin;
  QCheckBox* cbenablemaildelay;
  QSpinBox* seafterdalay;
  QCheckBox* cbhighpriority;
  QLabel* lblmailabovesize;
  QLabel* lblsendaftertime;
  QLabel* lblkb;
  QLabel* lblhour;
  QLabel* lblmin;
  QLabel* lblafterdelay;
  QLabel* lbldelaymin;
  QPushButton* btnok;
  QPushButton* btncancel;

  // Reads the six values; clears the changed flag.
  void Readdetails();
  // Writes them; false when the registry cannot be written.
  bool Savedetails();
  void btnokClick();
  bool changed() const { return changed_; }
  // A save happened: the converter is to run when Advanced Options is left.
  bool converterRequested() const { return converter_; }

  // Esc, Cancel and the close box: the close question first.
  void reject() override;

 private:
  void enabling();
  void setChanged();
  // Asks whether to save when something changed; Yes saves.
  void FormCloseQuery();

  const DesktopContext& ctx_;
  bool changed_ = false;
  bool converter_ = false;
  bool loading_ = false;
  bool asked_ = false;
};

}  // namespace px
