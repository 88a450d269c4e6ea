#pragma once
// TGenAdmin: the scanner administration page. The scanner's general
// settings in the main ini: the report and quarantine directories and their
// size limits, the attachment types deleted (or, in allow mode, the only
// ones allowed) and forwarded to the administrator, the virus action, the
// update switches and the query interval. Saving also points the SMTP
// server's log, the main ini's log directory and the POP3 downloader's log
// path at the report directory, and mirrors a changed virus action into the
// outside anti-virus product's registry values when its keys exist.
//
// A save writes every value that passed its check; a failed check keeps
// the page modified with Save enabled (a report size or interval that is
// no number at all stops the save before anything is written).
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <optional>
#include <string>
#include <utility>

#include "console/shell/console_page.h"
#include "desktop/common/loaded_value.h"

namespace px {

// Splits a stored attachment list as the page shows it.
QStringList ShowAttachments(const QString& commaText);
// A new attachment type: "" when it holds a blank, or (trimmed, upper case)
// a comma or a hyphen; otherwise the text itself.
QString checkdomainname(const QString& text);
// The smtp.ini [Config] "LogFile" of a report directory.
QString SmtpLogFileOf(const QString& reportDirectory);

class TGenAdmin : public ConsolePage {
  Q_OBJECT

 public:
  explicit TGenAdmin(PageHost& host, QWidget* parent = nullptr);

  // ConsolePage
  std::span<const Binding> bindings() const override;
  bool save() override;     // SaveAdmin
  void discard() override;  // Check
  void saveAll() override;  // saveallgenadmin

  void ShowAdmin();
  void Check();
  bool SaveAdmin();
  // Writes the virus action into the outside anti-virus product's registry
  // (1 disinfect, 2 delete), where its keys exist.
  // False when a value could not be written.
  static bool writetoreg(int mode);

  bool saveFailed() const { return saveFailed_; }
  int storedAction() const { return storedAction_; }

  // ---- Controls ----
  QLabel* PNLhead;
  QLabel* Image1;
  QLineEdit* edInputPath;
  QLineEdit* edReportPath;
  QPushButton* BtnReport;
  QComboBox* CBOMaxSize;
  QLineEdit* eddelAttachment;
  QListWidget* lstdelAttachments;
  QPushButton* BtndelattAdd;
  QPushButton* BtndelattDelete;
  QPushButton* BtndelattRemoveAll;
  QPushButton* Button1;
  QRadioButton* rbblocklist;
  QRadioButton* rballowlist;
  QCheckBox* cbsendoriginalmail;
  QLineEdit* edforwardattachment;
  QListWidget* lstforwardattachment;
  QPushButton* btnforwardattadd;
  QPushButton* btnforwardattdelete;
  QPushButton* btnforwardattremoveall;
  QPushButton* Button2;
  QCheckBox* ChBFgrndSc;
  QCheckBox* ChBQntInfect;
  QCheckBox* ChBStripMacros;
  QRadioButton* RBDisinfect;
  QRadioButton* RBDelete;
  QLineEdit* edQuarentPath;
  QPushButton* BtnQuarent;
  QComboBox* CBMaxQuarsize;
  QPushButton* btnafter;
  QCheckBox* ChBEnbleAuto;
  QCheckBox* ChBEnbleUpdate;
  QPushButton* BtnUpdateNow;
  QComboBox* CBOQinterval;
  QPushButton* BtnFtpConfig;
  QLabel* LblUpdate;
  QPushButton* btnadvanced;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  // ---- Handlers ----
  void BtndelattAddClick();
  void btnforwardattaddClick();
  void BtndelattDeleteClick();
  void btnforwardattdeleteClick();
  void listModeClick();
  void BtnReportClick();
  void BtnQuarentClick();
  void BtnUpdateNowClick();
  void BtnFtpConfigClick();
  void openDialog(const char* className);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void loadCombos();
  void loadLists();
  void showListHints();
  void addType(QLineEdit* edit, QListWidget* list, QListWidget* other, QPushButton* removeAll,
               const char* presentInOther);
  void deleteTypes(QLineEdit* edit, QListWidget* list, QPushButton* deleteButton, QPushButton* removeAll);
  void setRemoveAllButtons();
  void afterQuestion();
  // The combo box checks when the focus leaves a box; true when it passed.
  bool checkReportSize();
  bool checkInterval();
  bool checkQuarantineSize();
  void warn(const char* message, Caption caption = Caption::kWarning);
  QString text(const char* message) const;

  bool loaded_ = false;
  bool loading_ = false;
  bool saveFailed_ = false;
  int storedAction_ = 0;
  // The delete list as last loaded or saved: its mode and list as stored
  // and the list as shown. A save leaves alone a list another console saved
  // since, when this page changed neither its mode nor its entries.
  using ListShown = std::pair<bool, QString>;  // allow mode, the entries joined
  struct LoadedList {
    LoadedValue<std::string, ListShown> mode, list;
  };
  LoadedList loadedList_;
  void rememberList();
  // Merges into the delete list what another console saved of it since the
  // load, when both changed its entries in one mode; false (the list left
  // as it is) when the merged list would run past `key`'s limit.
  bool mergeDeleteList(const SettingKey& key);
  // The three sizes and the interval as last loaded or saved (report size,
  // quarantine size, interval): stored and shown. A save leaves alone one
  // another console saved since and this page did not change.
  LoadedValue<std::string, QString> loadedNumbers_[3];
  void rememberCombos();
  bool theirsSince(int index) const;
  // "ScanType" and "action" as last loaded or saved, and whether
  // Foreground Scanning and Delete were checked.
  LoadedValue<std::string, bool> loadedScanType_, loadedAction_;
  void rememberModes();
  bool theirsKept_ = false;  // this save kept a number another console saved
};

}  // namespace px
