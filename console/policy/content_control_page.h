#pragma once
// TCCtrl: the console page "Content Control": the phrases the engine looks
// for in the subject and body of mail ("Phrases.txt" in the install
// directory), each with its action (quarantine, delete or forward to the
// administrator), the switch of content control, and the disclaimer added
// to outbound mail (its switch and "Disclaim.txt"). "More" opens the
// disclaimer settings (Tfrmconset), "- - -" the advanced content options
// (Tfrmcctrladv).
//
// "Phrases.txt" is read as the engine reads it: each line split at its
// commas, the fields trimmed; the phrase, then the quarantine, delete and
// forward flags ("1" set), then an optional score. A line ending in "-1"
// (a phrase whose presence exempts the mail) is kept as it stands, not
// shown, and written back first; any other score stays with its row
// through edits, deletions and sorting. Lines without a comma are dropped.
// The file and "Disclaim.txt" are written whole beside themselves and
// renamed into place, so the engine reads the old or the new list, never
// none or a part. Deleting rows removes them whole: the rows below keep
// their own actions and scores.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <optional>

#include "console/shell/console_page.h"
#include "desktop/common/loaded_value.h"
#include "desktop/common/text_codec.h"

namespace px {

// One entry of "Phrases.txt".
struct PhraseEntry {
  QString phrase;
  bool quarantine = false;
  bool remove = false;
  bool forward = false;
  QString score;  // field 5 as read ("" when missing)
  friend bool operator==(const PhraseEntry&, const PhraseEntry&) = default;
};

// The phrase list as the page reads it: the lines kept as they stand and
// the entries shown.
struct PhraseList {
  QStringList kept;
  std::vector<PhraseEntry> entries;
};
PhraseList ParsePhrases(const QString& text);
// The file's text: the kept lines, then one line per entry (an entry
// without a phrase is an empty line), each ended by CR LF.
QString PhrasesText(const QStringList& kept, const std::vector<PhraseEntry>& entries);
// The file's text when two consoles changed the list since `base` (as this
// page loaded it): `theirs` (as it is stored now) with the entries `ours`
// (this page's) added, removed or changed, and theirs' kept lines.
QString MergedPhrases(const QString& base, const QString& ours, const QString& theirs);

class TCCtrl : public ConsolePage {
  Q_OBJECT

 public:
  explicit TCCtrl(PageHost& host, QWidget* parent = nullptr);

  QCheckBox* ChBContentChecking;
  QLineEdit* edPhrase;
  QTableWidget* GRDPhraseGrid;
  QGroupBox* GBAction;
  QRadioButton* RBQuarantMail;
  QRadioButton* RBDelMail;
  QRadioButton* RBForwardmail;
  QPushButton* BtnAdd;
  QPushButton* BtnDelete;
  QPushButton* BtnRemoveAll;
  QPushButton* btnadv;
  QCheckBox* CboAddDisclaimer;
  QPlainTextEdit* RichEdit;
  QPushButton* BtnDisclaimer;
  QPushButton* btnmore;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  // The grid's rows as entries (score included), in grid order.
  std::vector<PhraseEntry> rows() const;
  const QStringList& keptLines() const { return kept_; }
  bool editMode() const { return editMode_; }

  void Check();
  void ShowCCtrl();
  // False when "Phrases.txt" or a key could not be written.
  bool SaveCCtrl();
  bool SaveContent();
  void saveallcctrl();
  void BtnAddClick();
  void BtnDeleteClick();
  void gridClick(int row);
  void headerClick();
  void BtnDisclaimerClick();
  void btnmoreClick();
  void btnadvClick();

  // The file chooser of the disclaimer's "- - -" (a test replaces it): the
  // file to load, nullopt when cancelled.
  std::function<std::optional<QString>()> chooseFile;
  // The two dialogs (a test replaces them).
  std::function<void()> showConset;
  std::function<void(bool forwardMarked)> showCctrladv;

  bool save() override;
  void saveAll() override { saveallcctrl(); }
  void discard() override { Check(); }

 private:
  void initialisegrid();
  void Gridstart();
  void setContentState();
  void setDisclaimerState();
  void Addphrase(int row, const QString& phrase);
  int Search(const QString& phrase) const;
  void setRow(int row, const PhraseEntry& e);
  void setRadiosEnabled(bool on);
  void selectFirstAction(int row);
  QString message(const char* name) const { return texts().message(QString::fromLatin1(name)); }
  // The text of a list file as read now; nullopt when it is missing or unreadable.
  static std::optional<QString> fileText(const std::string& file);
  // Takes what the page shows and the files hold as loaded.
  void remember();

  // What the page showed and the files held when it was last loaded: a
  // save leaves alone what another console saved since and this page did
  // not change.
  struct Loaded {
    LoadedValue<bool> contentChecking, disclaimer;  // read as the switch
    LoadedValue<QString> phrases, disclaimerText;   // the file's text and the text it would be written as
  };
  Loaded loaded_;
  bool theirsKept_ = false;  // this save kept something another console saved
  QStringList kept_;
  bool editMode_ = false;
  QString editPhrase_;
  int sortDirection_ = 1;
  bool loading_ = false;
  TextEncoding encoding_ = TextEncoding::Windows1252;
  TextEncoding disclaimerEncoding_ = TextEncoding::Windows1252;
  // A list that is there and could not be read (no regular file, too large,
  // no right) is shown empty and never written over from the page.
  bool phrasesUnread_ = false;
  bool disclaimerUnread_ = false;
};

ConsolePage* MakeCCtrl(PageHost& host, QWidget* parent);

}  // namespace px
