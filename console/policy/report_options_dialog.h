#pragma once
// Tfrmreportoption: the report options dialog. Whether the daily report
// files are mailed to administrators (ReporttoAdmin), when the tray monitor
// makes them (SendReportsAtStartup: at its start or at the end of the day)
// and to which addresses (EmailIdforReports). The dialog keeps its settings
// in its controls until "Ok" writes the three keys; "Cancel", Escape and
// the close box write nothing. The report viewer opens it from its Options
// button (ShowReportOptions); each showing reads the keys afresh.
//
// Two administrators may have the dialog open at once: at "Ok", a key the
// other saved since this dialog read it, and this one left as it showed
// it, stays; an address list both changed is written as theirs with this
// dialog's additions and removals (addresses compared ignoring case, as
// Add compares them).
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"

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
  // False when a key could not be written (or the settings save lock could
  // not be had: nothing is written then).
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
  // The three keys as stored (raw) and as shown (as they would be
  // written), in the order start-up, mailing on, addresses.
  std::array<QString, 3> shown() const;
  void showAddresses(const QString& stored);

  DesktopContext ctx_;
  std::array<LoadedValue<std::string, QString>, 3> loaded_;
};

// Makes the dialog, shows it modally and frees it.
void ShowReportOptions(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
