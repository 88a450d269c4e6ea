#pragma once
// TMainForm: ketterby, the editor of the POP3 downloader's
// files popserv.dat and popacct.dat, with the tabs Config (the run
// settings), Hosts and Accounts. Product mode when "parcelox.ini" is in the
// program directory (the downloader feeds the product's SMTP server),
// gateway mode otherwise (the outside gateway). Fixed English texts.
//
// Account passwords are stored scrambled (account_files.h); a password the
// file cannot carry is refused with a message.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

namespace px::ketterby {

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(const DesktopContext& ctx, QWidget* parent = nullptr);

  // Start-up; false when the editor ends at once ("Error in PopServ.dat").
  bool FormCreate();
  void FormShow();
  bool productMode() const { return product_; }

  // The file dialog of the gateway path (directory, file name, filter,
  // title -> the chosen file or ""); tests put their own in.
  std::function<QString(const QString&, const QString&, const QString&, const QString&)> chooseFile;

  QTabWidget* PageControl1;
  // Config tab.
  QCheckBox* chkarchive;
  QLineEdit* edarchivedir;
  QLabel* lblarchivedir;
  QPushButton* btnarchivedir;
  QCheckBox* chkhidden;
  QCheckBox* chkactive;
  QCheckBox* chkwildcard;
  QCheckBox* chkdebug;
  QCheckBox* chkcobbet;
  QLabel* lblgatewaypath;
  QLineEdit* edgatewaypath;
  QPushButton* btngatewaypath;
  QLineEdit* edthisdomain;
  QLineEdit* edmessagepath;
  QLineEdit* edlogpath;
  QSpinBox* sptimeout;
  QSpinBox* spmaxtries;
  QSpinBox* spmaxdownload;
  QLabel* lbldownloadtime;
  QLineEdit* eddownloadtime;
  QPushButton* btndeletelist;
  QPushButton* btnrejectsubject;
  QPushButton* save;
  // Hosts tab.
  QTreeWidget* tvhosts;
  QLineEdit* edhostname;
  QLineEdit* edport;
  QCheckBox* chkhostactive;
  QPushButton* btnnewhost;
  QPushButton* btnsavehost;
  QPushButton* btndeletehost;
  // Accounts tab.
  QComboBox* cbhost;
  QListWidget* lstaccounts;
  QPushButton* btnnewacct;
  QPushButton* Saveacct;
  QPushButton* btndelacct;
  QCheckBox* chkacctactive;
  QLineEdit* edusername;
  QLineEdit* edpassword;
  QSpinBox* spsize;
  QSpinBox* spdel;
  QRadioButton* rbaccount;
  QRadioButton* rbmultipop;
  QRadioButton* rbwildcard;
  QLabel* lbladdress;
  QLineEdit* edaddress;
  QComboBox* cbdomains;
  QLineEdit* edremark;
  QRadioButton* rblargest;
  QRadioButton* rbnone;
  QRadioButton* rbsmallest;

 public slots:
  void saveClick();
  void btngatewaypathClick();
  void btnarchivedirClick();
  void btnnewhostClick();
  void btnsavehostClick();
  void btndeletehostClick();
  void tvhostsClick();
  void cbhostChange();
  void lstaccountsClick();
  void btnnewacctClick();
  // True when the account was saved; a refusal or a failed write is said.
  bool SaveacctClick();
  void btndelacctClick();
  void cbdomainsChange(int index);
  void btndeletelistClick();
  void btnrejectsubjectClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string Serv() const;
  std::string Acct() const;
  QString Ask(int kind, const QString& text);
  void Say(const QString& caption, const QString& text);
  // Says that `file` could not be written, and why (the last failed
  // write's reason: desktop/common/show_message.h WithWriteFailure).
  void CannotWrite(const std::string& file);
  bool readconfigdetails();
  void parceloxpath();
  void FillHosts();
  void RefreshHostBox();
  // With one host and none chosen, the host box takes it and lists its
  // accounts, so "New Account" is ready without a pick by hand.
  void ChooseOnlyHost();
  void ConfigChanged();
  void EnableAccountFields(bool on);
  void ClearAccountFields();
  void ShowAccount(const std::string& id);
  void AccountEdited();
  // Whether the user name, password and address fields each hold more
  // than blanks: a login of blanks is no login (the password is stored
  // trimmed), so such an account is never saved.
  bool AccountDetailsGiven() const;
  void TypeChanged();
  void FillDomains();
  std::string SmtpIni() const;
  // A key of popserv.dat or popacct.dat as it stands ("" when missing);
  // `section`: the host or account of a key kept per host or per account.
  std::string Stored(const SettingKey& key, const std::string& section = {}) const;
  [[nodiscard]] bool Store(const SettingKey& key, const std::string& value, const std::string& section = {}) const;
  std::vector<std::string> LocalDomains() const;
  void saveaddress();
  void callrearrange();
  // An empty or reserved name in the host name field: said in a box, the
  // field focused; true when refused (nothing is written then).
  bool RefusedHostName();
  bool SaveHostFields();
  std::vector<std::string> AccountIds(const std::string& host) const;
  // The Config tab's values with their fields, in the order its save
  // writes them; what a field shows as it would be written, and a stored
  // value shown in it.
  struct ConfigField {
    const SettingKey* key;
    QWidget* field;
  };
  std::vector<ConfigField> ConfigFields() const;
  std::string Shown(const ConfigField& f) const;
  void Show(const ConfigField& f, const std::string& stored);
  // What the Config tab's values are stored and shown as now (after the
  // load or a save): a save keeps a value the console or another editor
  // saved since, where this tab left it as it showed it.
  void RememberConfig();

  DesktopContext ctx_;
  std::string dir_;
  bool product_ = false;
  bool loading_ = false;
  bool host_changed_ = false, host_selected_ = false;
  std::string selected_host_;
  bool new_account_ = false, account_changed_ = false;
  std::string selected_account_;  // account id
  std::mt19937 random_;
  std::map<const SettingKey*, LoadedValue<std::string>> loaded_config_;
};

}  // namespace px::ketterby
