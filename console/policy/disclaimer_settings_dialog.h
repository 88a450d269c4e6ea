#pragma once
// Tfrmconset: the disclaimer settings ("More" on the content control
// page): the recipients whose mail gets no disclaimer, the switch that adds
// it to inbound mail as well, and one switch per local domain (smtp.ini
// [LocalDomains]) with its own disclaimer file "<domain>.txt" in the
// install directory.
//
// "Edit Disclaimer" opens "<domain>.txt" in the desktop's editor (shell
// open), only for a plain domain name (letters, digits, "." and "-"); a
// missing file is first made as a copy of "Disclaim.txt", so the domain
// keeps the disclaimer it had. The recipients' list is kept as comma text
// and refuses an entry with a blank or a double quote in it.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "desktop/common/context.h"

namespace px {

class Tfrmconset : public QDialog {
  Q_OBJECT

 public:
  // `disclaimerOn`: the content control page's disclaimer box as it stands.
  Tfrmconset(const DesktopContext& ctx, bool disclaimerOn, QWidget* parent = nullptr);

  QCheckBox* cbincome;
  QLabel* lbldonotsend;
  QLineEdit* eddonotsend;
  QListWidget* lbdonotsend;
  QPushButton* btnadd;
  QPushButton* btndelete;
  QPushButton* btnremoveall;
  QLabel* LBLspdis;
  QTreeWidget* LSTVdis;
  QMenu* PopupMenu1;
  QAction* POPenable;
  QAction* POPDisable;
  QAction* POPEditDisclaimer;
  QPushButton* btnsave;
  QPushButton* btnexit;

  bool modified() const { return modified_; }
  void readdetails();
  bool savedetails();
  QString getcommatext() const;
  void btnaddClick();
  void btndeleteClick();
  void btnremoveallClick();
  void setSelectedState(bool enabled);
  void POPEditDisclaimerClick();
  void columnClick(int column);
  // A domain name that may name a file: letters, digits, "." and "-".
  static bool PlainDomainName(const QString& name);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setModified();
  QString message(const char* name) const;

  DesktopContext ctx_;
  bool modified_ = false;
  int sortColumn_ = -1;
  bool ascending_ = true;
};

}  // namespace px
