#pragma once
// Tfrmreportoption: the report options dialog. Whether the daily report
// files are mailed to administrators (ReporttoAdmin), when the tray monitor
// makes them (SendReportsAtStartup: at its start or at the end of the day)
// and to which addresses (EmailIdforReports). The dialog keeps its settings
// in its controls until "Ok" writes the three keys; "Cancel", Escape and
// the close box write nothing. The report viewer opens it from its Options
// button (ShowReportOptions); each showing reads the keys afresh.
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "desktop/common/context.h"

namespace px {

class Tfrmreportoption : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmreportoption(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* CBEnablemail;
  QGroupBox* gbsend;
  QRadioButton* Rbendday;
  QRadioButton* Rbstart;
  QGroupBox* Gbtoreport;
  QLineEdit* edmailadd;
  QListWidget* Lstmailadd;
  QPushButton* BTNadd;
  QPushButton* btndel;
  QPushButton* btnremove;
  QPushButton* btnok;
  QPushButton* BTNcancel;

  void Readlanguage();
  void Readdetails();
  // False when a key could not be written.
  bool Writedetails();

  void CBEnablemailClick();
  void BTNaddClick();
  void btndelClick();
  void btnremoveClick();
  void btnokClick();
  void BTNcancelClick() { reject(); }
  // True when an item of the list equals the address ignoring case.
  bool SearchMailId(const QString& address) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Enableall();
  void Disall();
  QString message(const char* name) const;

  DesktopContext ctx_;
};

// Makes the dialog, shows it modally and frees it.
void ShowReportOptions(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
