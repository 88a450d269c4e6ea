#pragma once
// TeUpdate: the update settings dialog of the console. The administrator
// chooses how the update downloader fetches updates (FTP, HTTP or a network
// path), where from, through which proxy, and who gets the notice of a
// finished update. It writes [Config], [FTP] and [HTTP] of the main ini
// (and the notice's recipient in [General], where the engine reads it);
// the downloader reads them at its next run. It reads the site lists
// "ftpsites.txt" and "httpsite.txt" of the console's directory and never
// writes them.
//
// The Scanner Administration page opens it from its "Updat&e config"
// button (ShowTeUpdate) and passes the state of its "Enable Update
// Notification" check box.
//
// Two administrators may have the dialog open at once: at a save, a value
// the other saved since this dialog read it, and this one left as it
// showed it, stays. The FTP site with its directory, login and port is
// one value: kept whole, or written whole.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QTabWidget;

namespace px {

class TeUpdate : public QDialog {
  Q_OBJECT

 public:
  // `notificationEnabled`: the Scanner Administration page's check box
  // "ChBEnbleUpdate" (enables the recipient field).
  TeUpdate(const DesktopContext& ctx, bool notificationEnabled, QWidget* parent = nullptr);

  bool isModified() const { return modified_; }
  // The login kept for the update FTP site (no control of its own).
  QString loginUser() const { return loginUser_; }
  QString loginPassword() const { return loginPassword_; }
  QString loginPort() const { return loginPort_; }

  // Checks and saves; false when a check failed (its message shown, its
  // page in front, its control focused, nothing written) or a write failed.
  bool btnSaveClick();
  // The question on unsaved changes; true when the dialog may close.
  bool FormCloseQuery();
  // Picking a site from the FTP site list (the combo's own signal calls it).
  void CBOftpsiteClick();

  void reject() override;  // Esc and "&Exit" close through FormCloseQuery

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void FormCreate();
  void ReadDetails1();
  bool SaveDetails();
  void setModified();
  // What SaveDetails writes, key by key in its order; a value it leaves
  // alone is not there.
  std::vector<std::pair<const SettingKey*, QString>> written() const;
  // Every key the dialog writes as stored and as it would write it
  // (nullopt: not at all) when it was loaded.
  std::map<const SettingKey*, LoadedValue<std::string, std::optional<QString>>> loaded_;

  // The enabling rules.
  bool ftpMode() const;
  bool httpMode() const;
  bool networkMode() const;
  void applyHttpProxyGroup();
  void applyFtpSiteGroup();
  void applyFtpProxyGroup();
  void applyHttpSiteGroup();
  void applyNetworkGroup();
  void applyNetworkRule();
  void applyAllRules();
  void PageControl1Change(int index);

  void CBOftpsiteChange(const QString& text);
  void CboHttpserverlistChange(const QString& text);

  // Shows a refused check's message and brings its control to the front.
  bool refuse(const char* message, QWidget* control);
  QString message(const char* name);
  // Empties the download directory after the source changed.
  void emptyTempDir() const;

  DesktopContext ctx_;
  SettingFiles files_;
  bool notificationEnabled_;

  QString installDir_;
  QStringList siteList_;
  QString sourceInForce_;
  bool automaticDownload_ = false;
  QString lastSiteText_;
  bool modified_ = false;
  bool closeAgreed_ = false;
  bool textsLoaded_ = false;
  QString loginUser_, loginPassword_, loginPort_;

  QTabWidget* PageControl1 = nullptr;
  QWidget *TGeneral = nullptr, *TFTP = nullptr, *THTTP = nullptr, *tabuncpath = nullptr;
  QRadioButton *rbftp = nullptr, *rbhttp = nullptr, *rbnetwork = nullptr;
  QLineEdit* EDNotymailid = nullptr;
  QWidget* LBLUpdateNoty = nullptr;
  QCheckBox* CBOFTPProxy = nullptr;
  QLineEdit *edHTTPProxyHost = nullptr, *edHTTPProxyPort = nullptr, *EDhttpuser = nullptr, *EDhttppassword = nullptr;
  QComboBox* CBOftpsite = nullptr;
  QLineEdit *txtdirectory = nullptr, *EDFTPMainPort = nullptr;
  QLineEdit *edFTPAddress = nullptr, *edFTPProxyPort = nullptr, *edUsername = nullptr, *edftppassword = nullptr;
  QRadioButton *rbuser = nullptr, *Rbopen = nullptr, *RBPasv = nullptr, *RBSocks = nullptr;
  QComboBox* cbosocksver = nullptr;
  QComboBox* CboHttpserverlist = nullptr;
  QLineEdit* eduncpath = nullptr;
  QPushButton *btnSave = nullptr, *btnExit = nullptr;
  QList<QWidget*> httpProxyGroup_, ftpSiteGroup_, ftpProxyGroup_, httpSiteGroup_, networkGroup_;
};

// The Scanner Administration page's "Updat&e config": makes the dialog,
// shows it modally and frees it. The state of "Enable Update Notification"
// is the page's check box "ChBEnbleUpdate" below `parent`, or the stored
// switch when there is none.
void ShowTeUpdate(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
