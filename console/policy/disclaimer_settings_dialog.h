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
//
// Two administrators may have the dialog open at once: at a save, a value
// the other saved since this dialog read it (the inbound switch, a
// domain's switch, the recipients' list), and this one left as it showed
// it, stays and shows; a recipients' list both changed is written as
// theirs with this dialog's additions and removals (entries compared
// ignoring case, as Add compares them). A save that fails on a Yes to
// the question on closing keeps the dialog open.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <map>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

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
  // Shows a stored recipients' list (its text).
  void showRecipients(const QString& text);
  // What is stored and shown now, as the load (or the last save) left it.
  void remember(const SettingReader& reader);
  // Keeps what another console saved since (loaded_value.h).
  void keepTheirs(const SettingReader& reader);

  DesktopContext ctx_;
  LoadedValue<std::string, QString> recipients_;
  LoadedValue<std::string, bool> incoming_;
  std::map<QString, LoadedValue<std::string, bool>> domains_;  // by the row's domain name
  bool modified_ = false;
  int sortColumn_ = -1;
  bool ascending_ = true;
};

}  // namespace px
