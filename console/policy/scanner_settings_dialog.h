#pragma once
// Tfrmscanset: the scanner's rarer settings ("Advanced" on the scanner
// administration page), four tabs of the main ini's [General]:
//  - "IE-Vulnerabilities I": delete HTML parts with scripts (and the script
//    tags that count), delete files with a CLSID extension, the senders and
//    recipients for whom the script and content checks are off;
//  - "IE-Vulnerabilities II": the action on attachments with more than one
//    extension and its exceptions;
//  - "Archival": copies of whole mails and of attachments, and the types
//    never archived;
//  - "Ivrel File Rights": the four path lists of the outside file-rights
//    guard and its switch, handed to the guard on every save.
// The dialog reads its keys when it is made and writes them on Save or on a
// Yes to the question asked when it closes with unsaved changes.
//
// Switches and lists show what the engine makes of the stored text (a
// missing or empty "DeleteHTMLWithScripts" is on, an empty "ScriptTags" the
// engine's three tags, an action it does not know "Forward to Admin"), so a
// save writes what the engine already did. The lists of the first three
// tabs are kept as comma text and refuse an entry that would come back
// split (a blank, a double quote or a comma in it); the file-rights lists
// are split at commas only, so their paths may hold blanks.
//
// Two administrators may have the dialog open at once: at a save, a value
// or list the other saved since this dialog read it, and this one left as
// it showed it, stays and shows; a list both changed is written as theirs
// with this dialog's additions and removals (entries compared ignoring
// case, as Add compares them), and one that would then run past what its
// readers take, or that would put an entry on both lists of a file-rights
// pair, is refused with the save's failure box, nothing written. A
// save that fails on a Yes to the question on closing keeps it open.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "console/shell/list_edit.h"
#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

namespace px {

class PageHost;

// An exception of the multiple-extension action in the one form the engine
// matches (the last three characters of the name): "*.EXE", ".EXE" and
// "EXE" give "EXE", ".JS" and "JS" give ".JS"; nullopt for anything longer
// than three characters, which never matches.
std::optional<QString> MultipleExtensionEntry(const QString& typed);

class Tfrmscanset : public QDialog {
  Q_OBJECT

 public:
  // `host` gets the apply-file-rights flag when a save hands changed
  // file-rights lists to the guard.
  Tfrmscanset(PageHost& host, QWidget* parent = nullptr);

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QWidget* TabSheet4;
  QCheckBox* cbdfwcls;
  QCheckBox* cbdelhtml;
  QRadioButton* rbnoaction;
  QRadioButton* rbdelete;
  QRadioButton* rbforward;
  QCheckBox* cballowmultiple;
  QCheckBox* cbarchivemails;
  QLabel* lblmailadir;
  QLineEdit* edmaildir;
  QPushButton* Button1;
  QCheckBox* cbarchiveatt;
  QLabel* lblattadir;
  QLineEdit* edattdir;
  QPushButton* Button2;
  QCheckBox* chbfilerights;
  QPushButton* btnsettodefalut;
  QPushButton* btnsave;
  QPushButton* btnexit;

  // Script tags, script check off for mails from, for mails to, multiple
  // extension exceptions, do not archive.
  std::array<ListEdit, 5> lists;
  ListEdit& scriptTags() { return lists[0]; }
  ListEdit& scriptFrom() { return lists[1]; }
  ListEdit& scriptTo() { return lists[2]; }
  ListEdit& extensions() { return lists[3]; }
  ListEdit& doNotArchive() { return lists[4]; }
  // Do not allow modification, modification allowed, do not allow creation
  // and modification, creation allowed; each refuses what its partner
  // (the other of its pair) holds.
  std::array<ListEdit, 4> rights;

  bool modified() const { return modified_; }
  bool fileRightsChanged() const { return rightsChanged_; }

  void readdetails();
  // Writes every key, then hands the file rights to the guard. False when a
  // key could not be written.
  bool savedetails();
  // Save: the two archive folders checked first; false when refused.
  bool btnsaveClick();
  void changesstate(bool on);
  void StateChangeVulII(bool on);
  QString getcommatext(const QListWidget* list) const;
  // Empties an entry with "," or "-" in it.
  static void checkdomainname(QString& entry);
  // The file-rights tab is available (and chbfilerights set from the store).
  bool isfileright();
  void btnsettodefalutClick();
  void chbfilerightsClick();
  void PageControl1Change(int index);

  // The directory chooser of the two archive folders (a test replaces it):
  // given the directory to start from, the chosen one or "" when cancelled.
  std::function<QString(const QString& start)> chooseDirectory;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The nine lists, those of the first three tabs first.
  std::array<ListEdit*, 9> allLists();
  void setModified();
  void setRightsModified();
  void archiveMailsState();
  void archiveAttachmentsState();
  // The partner edition (WIN.INI Parceloxforwhat beginning with "5") shows
  // the mail archive's controls disabled.
  void partnerRule(const SettingReader& reader);
  bool foldersExist();
  void handOver();
  void pickFolder(QLineEdit* edit);
  void warn(const char* name);
  QString message(const char* name) const;
  // One value of the dialog besides its lists: its key, what the dialog
  // shows as it would be written, and how it shows what is stored.
  struct Single {
    const SettingKey* key;
    std::function<QString()> shown;
    std::function<void(const SettingReader& reader)> show;
  };
  std::vector<Single> singles();
  // The key of allLists()[i].
  static const SettingKey& listKey(std::size_t i);
  // Shows a stored list (its text) in allLists()[i].
  void showList(std::size_t i, const QString& text);
  // What is stored and shown now, as the load (or the last save) left it.
  void remember(const SettingReader& reader);
  // Keeps what another console saved since (loaded_value.h). False, with
  // nothing shown or changed, when a merged list runs past its key's limit
  // or an entry would stand on both lists of a file-rights pair.
  bool keepTheirs(const SettingReader& reader);

  PageHost& host_;
  DesktopContext ctx_;
  bool modified_ = false;
  bool rightsChanged_ = false;
  bool loading_ = false;
  bool rightsAvailable_ = false;
  // allLists() as stored and as shown (joined), and singles() likewise.
  std::array<LoadedValue<std::string, QString>, 9> loadedLists_;
  std::vector<LoadedValue<std::string, QString>> loadedSingles_;
};

// Makes the dialog for the scanner page, shows it modally and frees it.
void ShowScanset(PageHost& host, QWidget* parent);

// The default file-rights lists ("Set to Default"), in the order of
// Tfrmscanset::rights.
extern const char* const kDefaultFileRights[4];

}  // namespace px
