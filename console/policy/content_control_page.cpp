// TCCtrl: the console page "Content Control".
#include "console/policy/content_control_page.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "console/policy/content_options_dialog.h"
#include "console/policy/disclaimer_settings_dialog.h"
#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "console/shell/template_file_picker.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace general = keys::general;

// Serial number, phrase, then the marks for quarantine, delete and forward. The score has no
// column; setRow keeps it with the phrase cell.
constexpr int kColumns = 5;
const QColor kSilver(0xC0, 0xC0, 0xC0);

// A cell without an item reads as empty, so a row never filled counts as one with no phrase and no
// marks.
QString cellText(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item != nullptr ? item->text() : QString();
}

// The item is made on first use and then belongs to the grid. Later calls change only its text, so
// data attached to the item, such as the score, survives them.
void setCellText(QTableWidget* grid, int row, int column, const QString& text) {
  QTableWidgetItem* item = grid->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    grid->setItem(row, column, item);
  }
  item->setText(text);
}

// The "x" is the stored state, not just its display: rows() and selectFirstAction compare the cell
// with exactly this text.
QString mark(bool on) { return on ? QStringLiteral("x") : QString(); }

std::string localPath(const QString& p) { return resolve_case(toLocalPath(p)); }

}  // namespace

// Splits the text of Phrases.txt into editable entries and lines kept word for word.
// "spam,1,0,0,5" becomes the phrase "spam" with quarantine on and score 5. A flag is on only for
// "1", and a missing field counts as off or as no score. Lines without a comma or with a blank
// phrase give no entry.
PhraseList ParsePhrases(const QString& text) {
  PhraseList out;
  QStringList lines = text.split(u'\n');
  // A final line break leaves an empty last piece, which is not a line of the list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString line : lines) {
    if (line.endsWith(u'\r')) line.chop(1);
    // This test comes before the split into fields, so a line with this ending never reaches the
    // grid and goes back to the file unchanged through PhrasesText.
    if (line.endsWith(QStringLiteral("-1"))) {
      out.kept << line;
      continue;
    }
    if (!line.contains(u',')) continue;
    const QStringList fields = line.split(u',');
    PhraseEntry e;
    e.phrase = fields[0].trimmed();
    if (e.phrase.isEmpty()) continue;
    const auto flag = [&](int i) { return i < fields.size() && fields[i].trimmed() == u"1"; };
    e.quarantine = flag(1);
    e.remove = flag(2);
    e.forward = flag(3);
    if (fields.size() > 4) e.score = fields[4].trimmed();
    // Written back, the entry's line would end with its score: one ending
    // in "-1" is kept as it stands, as it would be read next time.
    if (e.score.endsWith(QStringLiteral("-1"))) {
      out.kept << line;
      continue;
    }
    out.entries.push_back(e);
  }
  return out;
}

// The counterpart of ParsePhrases: kept lines come first, then the entries in grid order. An entry
// without a phrase becomes a bare line break, so an empty grid gives "\r\n", which ParsePhrases
// reads back as no entries. The score field is left out when empty, giving "spam,1,0,0".
QString PhrasesText(const QStringList& kept, const std::vector<PhraseEntry>& entries) {
  QString out;
  for (const QString& line : kept) out += line + QStringLiteral("\r\n");
  for (const PhraseEntry& e : entries) {
    if (!e.phrase.isEmpty()) {
      out += e.phrase + u',' + (e.quarantine ? u'1' : u'0') + u',' + (e.remove ? u'1' : u'0') + u',' +
             (e.forward ? u'1' : u'0');
      if (!e.score.isEmpty()) out += u',' + e.score;
    }
    out += QStringLiteral("\r\n");
  }
  return out;
}

// Three-way merge of the list: base is the text this page loaded, ours what it holds now, theirs
// what the file holds now. Blank rows are taken out first so that they are not merged as entries,
// and the kept lines come from theirs alone, as this page cannot edit them.
QString MergedPhrases(const QString& base, const QString& ours, const QString& theirs) {
  const auto entries = [](const QString& text) {
    std::vector<PhraseEntry> out = ParsePhrases(text).entries;
    std::erase_if(out, [](const PhraseEntry& e) { return e.phrase.isEmpty(); });
    return out;
  };
  // A row is one entry: its phrase ignoring case, and its actions and score.
  const auto same = [](const PhraseEntry& a, const PhraseEntry& b) {
    return a.phrase.compare(b.phrase, Qt::CaseInsensitive) == 0 &&
           std::tie(a.quarantine, a.remove, a.forward, a.score) == std::tie(b.quarantine, b.remove, b.forward, b.score);
  };
  std::vector<PhraseEntry> merged = MergeList(entries(base), entries(ours), entries(theirs), same);
  if (merged.empty()) merged.emplace_back();  // the empty row of an empty grid
  return PhrasesText(ParsePhrases(theirs).kept, merged);
}

// Builds the widgets, connects them, sets the dialog hooks, and only then loads. The order at the
// end matters: initialisegrid disables the grid and ShowCCtrl then sets it by the stored switch,
// and the modified flags are cleared last so that loading does not count as an edit.
TCCtrl::TCCtrl(PageHost& host, QWidget* parent) : ConsolePage(host, kContentControlPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "PNLhead", QStringLiteral("Content Control"), Glyph::kContent));

  auto* phrases = Named(new QGroupBox(QStringLiteral("Phrase To Check")), "GBPhraseToCheck");
  ChBContentChecking = Named(new QCheckBox(QStringLiteral("Enable Content Checking")), "ChBContentChecking");
  // The form's Remove All button is never shown and does nothing.
  Named(new QPushButton(QStringLiteral("Remove All"), this), "BtnRemoveAll")->setVisible(false);
  edPhrase = Named(new QLineEdit, "edPhrase");
  // A comma ends the phrase in Phrases.txt: refused, typed or pasted.
  SetInputRuleExcept(edPhrase, ",");
  // The grid starts with one blank row and is never left with fewer; loading, adding and deleting
  // rely on that row being there.
  GRDPhraseGrid = Named(new QTableWidget(1, kColumns), "GRDPhraseGrid");
  GRDPhraseGrid->verticalHeader()->setVisible(false);
  GRDPhraseGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  GRDPhraseGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  GRDPhraseGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int c : {0, 2, 3, 4}) GRDPhraseGrid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  GRDPhraseGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  GRDPhraseGrid->horizontalHeader()->setSectionsClickable(true);
  GBAction = Named(new QGroupBox(QStringLiteral("Action")), "GBAction");
  RBQuarantMail = Named(new QRadioButton(QStringLiteral("Quarantine The Mail")), "RBQuarantMail");
  RBDelMail = Named(new QRadioButton(QStringLiteral("Delete The Mail")), "RBDelMail");
  RBForwardmail = Named(new QRadioButton(QStringLiteral("Forward Mail To Admin")), "RBForwardmail");
  RBForwardmail->setChecked(true);
  {
    auto* a = new QVBoxLayout(GBAction);
    for (QRadioButton* r : {RBQuarantMail, RBDelMail, RBForwardmail}) a->addWidget(r);
  }
  BtnAdd = MakeButton("BtnAdd", "&Add");
  BtnDelete = MakeButton("BtnDelete", "&Delete");
  BtnRemoveAll = MakeButton("BtnRemoveAll", "Remove &All");
  BtnRemoveAll->setVisible(false);
  btnadv = MakeButton("btnadv", "- - -");
  {
    auto* g = new QGridLayout(phrases);
    g->addWidget(ChBContentChecking, 0, 0, 1, 2);
    g->addWidget(Named(new QLabel(QStringLiteral("Phrase")), "LblPhrase"), 1, 0);
    g->addWidget(edPhrase, 1, 1);
    g->addWidget(BtnAdd, 1, 2);
    g->addWidget(GRDPhraseGrid, 2, 0, 4, 2);
    g->addWidget(BtnDelete, 2, 2);
    g->addWidget(btnadv, 3, 2);
    g->addWidget(GBAction, 4, 2);
    g->setRowStretch(5, 1);
  }
  layout->addWidget(phrases, 2);

  auto* disclaim = Named(new QGroupBox(QStringLiteral("Disclaimer")), "GBDisclaim");
  CboAddDisclaimer = Named(new QCheckBox(QStringLiteral("Add Disclaimer To Out Bound Mails")), "CboAddDisclaimer");
  RichEdit = Named(new QPlainTextEdit, "RichEdit");
  RichEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  BtnDisclaimer = MakeButton("BtnDisclaimer", "- - -");
  btnmore = MakeButton("btnmore", "More");
  {
    auto* g = new QGridLayout(disclaim);
    g->addWidget(CboAddDisclaimer, 0, 0);
    g->addWidget(BtnDisclaimer, 0, 1);
    g->addWidget(btnmore, 0, 2);
    g->addWidget(RichEdit, 1, 0, 1, 3);
  }
  layout->addWidget(disclaim, 1);

  const PageButtons pageButtons = AddPageButtons(*this, layout);
  btnsave = pageButtons.save;
  btnrefresh = pageButtons.refresh;
  btnexit = pageButtons.exit;

  // The signal is clicked, which setChecked does not raise, so loading a value does not mark the
  // page modified. Code that sets the box has to call setContentState itself where the widgets
  // must follow.
  connect(ChBContentChecking, &QCheckBox::clicked, this, [this] {
    setModified();
    setContentState();
  });
  // The action can be chosen only while there is a phrase for it to apply to; clearing the edit
  // switches the buttons off again.
  connect(edPhrase, &QLineEdit::textChanged, this, [this] { setRadiosEnabled(!edPhrase->text().isEmpty()); });
  connect(edPhrase, &QLineEdit::returnPressed, this, &TCCtrl::BtnAddClick);
  connect(BtnAdd, &QPushButton::clicked, this, &TCCtrl::BtnAddClick);
  connect(BtnDelete, &QPushButton::clicked, this, &TCCtrl::BtnDeleteClick);
  connect(GRDPhraseGrid, &QTableWidget::cellClicked, this, [this](int row) {
    sortDirection_ = sortDirection_ == 0 ? 1 : 0;
    gridClick(row);
  });
  connect(GRDPhraseGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] { headerClick(); });
  connect(CboAddDisclaimer, &QCheckBox::clicked, this, [this] {
    setModified();
    setDisclaimerState();
  });
  // Unlike clicked, textChanged is also raised when code sets the text, hence the loading_ flag
  // around the load in ShowCCtrl.
  connect(RichEdit, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_) setModified();
  });
  connect(BtnDisclaimer, &QPushButton::clicked, this, &TCCtrl::BtnDisclaimerClick);
  connect(btnmore, &QPushButton::clicked, this, &TCCtrl::btnmoreClick);
  connect(btnadv, &QPushButton::clicked, this, &TCCtrl::btnadvClick);

  // An empty result means the user cancelled, which BtnDisclaimerClick takes as leaving the text
  // alone.
  chooseFile = [this]() -> std::optional<QString> {
    TOpenDir chooser(context(), this);
    chooser.exec();
    if (chooser.cancelled) return std::nullopt;
    // The bare name, relative to the directory last chosen in it.
    return QDir::current().absoluteFilePath(chooser.TxtFileNm->text());
  };
  showConset = [this] {
    Tfrmconset dialog(context(), CboAddDisclaimer->isChecked(), this);
    dialog.exec();
  };
  // The argument tells whether some row forwards its mail; without one, the dialog's
  // cborignaltouser box is disabled.
  showCctrladv = [this](bool forwardMarked) {
    Tfrmcctrladv dialog(context(), this);
    dialog.cborignaltouser->setEnabled(forwardMarked);
    dialog.exec();
  };

  LoadCCtrlTexts(this, context());
  LoadBrowseCaption(BtnDisclaimer, context().appDir + QStringLiteral("Language.ini"));
  initialisegrid();
  ShowCCtrl();
  // The phrase edit has been empty from the start, so no text change has yet switched the action
  // buttons off.
  setRadiosEnabled(false);
  clearModifiedFlags();
  btnsavedisable();
  Gridstart();
}

void TCCtrl::initialisegrid() {
  QStringList headings;
  // The keys stand in column order; a changed column needs its heading moved here as well.
  for (const char* key : {"GRDCsrno", "GRDCphrasetext", "GRDCquarant", "GRDCdelete", "GRDCforward"}) {
    headings << message(key);
  }
  GRDPhraseGrid->setHorizontalHeaderLabels(headings);
  GRDPhraseGrid->setEnabled(false);
  GRDPhraseGrid->setStyleSheet(QStringLiteral("QTableWidget { background-color: #C0C0C0; }"));
}

// The buttons can show one action, so the first mark from the left wins: a row loaded from
// "spam,1,0,1" selects quarantine. A row without marks leaves the buttons as they were.
void TCCtrl::selectFirstAction(int row) {
  if (cellText(GRDPhraseGrid, row, 2) == u"x") {
    RBQuarantMail->setChecked(true);
  } else if (cellText(GRDPhraseGrid, row, 3) == u"x") {
    RBDelMail->setChecked(true);
  } else if (cellText(GRDPhraseGrid, row, 4) == u"x") {
    RBForwardmail->setChecked(true);
  }
}

void TCCtrl::Gridstart() { selectFirstAction(0); }

void TCCtrl::setContentState() {
  const bool on = ChBContentChecking->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{GRDPhraseGrid, edPhrase, BtnAdd, BtnDelete, btnadv}) {
    w->setEnabled(on);
  }
  // An empty style sheet brings back the normal look after the grey of the disabled state.
  GRDPhraseGrid->setStyleSheet(on ? QString() : QStringLiteral("QTableWidget { background-color: #C0C0C0; }"));
}

void TCCtrl::setDisclaimerState() {
  const bool on = CboAddDisclaimer->isChecked();
  BtnDisclaimer->setEnabled(on);
  RichEdit->setEnabled(on);
}

void TCCtrl::setRadiosEnabled(bool on) {
  for (QRadioButton* r : {RBQuarantMail, RBDelMail, RBForwardmail}) r->setEnabled(on);
}

void TCCtrl::setRow(int row, const PhraseEntry& e) {
  setCellText(GRDPhraseGrid, row, 0, QString::number(row + 1));
  setCellText(GRDPhraseGrid, row, 1, e.phrase);
  // The score travels as hidden data on the phrase item, from where rows() takes it for saving.
  // setCellText must have run for this cell first, as it creates the item.
  GRDPhraseGrid->item(row, 1)->setData(Qt::UserRole, e.score);
  setCellText(GRDPhraseGrid, row, 2, mark(e.quarantine));
  setCellText(GRDPhraseGrid, row, 3, mark(e.remove));
  setCellText(GRDPhraseGrid, row, 4, mark(e.forward));
}

// Reads the grid back into entries, the reverse of setRow. Blank rows are included, and the serial
// number is ignored because it only reflects the position.
std::vector<PhraseEntry> TCCtrl::rows() const {
  std::vector<PhraseEntry> out;
  for (int r = 0; r < GRDPhraseGrid->rowCount(); ++r) {
    PhraseEntry e;
    e.phrase = cellText(GRDPhraseGrid, r, 1);
    if (const QTableWidgetItem* item = GRDPhraseGrid->item(r, 1)) e.score = item->data(Qt::UserRole).toString();
    e.quarantine = cellText(GRDPhraseGrid, r, 2) == u"x";
    e.remove = cellText(GRDPhraseGrid, r, 3) == u"x";
    e.forward = cellText(GRDPhraseGrid, r, 4) == u"x";
    out.push_back(e);
  }
  return out;
}

// Loads the switches, the phrase list and the disclaimer, and records them as the state later
// saves are compared with. It adds to the grid rather than replacing its contents, so the grid
// must hold just one blank row on entry; the constructor and Check see to that.
void TCCtrl::ShowCCtrl() {
  const SettingReader reader = files().Reader();
  ChBContentChecking->setChecked(ReadOn(general::kContentControlEnabled, reader));
  CboAddDisclaimer->setChecked(ReadOn(general::kDisclaimerEnabled, reader));
  setContentState();
  setDisclaimerState();

  kept_.clear();
  phrasesUnread_ = disclaimerUnread_ = false;
  // A list that cannot be read is said to be so, and kept as it is.
  auto unread = [this](const std::string& file, const QString& why) {
    ask(1, Caption::kError,
        QStringLiteral("%1 cannot be read: %2. It is shown empty and left as it is.").arg(fromLocalPath(file), why));
    return true;
  };
  auto readText = [](const std::string& file, QString* why) { return readTextFile(fromLocalPath(file), why); };
  QString why;
  const std::string phrases = localPath(context().appDir + QStringLiteral("Phrases.txt"));
  // A missing file is no error and raises no box; only one that exists but cannot be read does.
  if (path_exists(phrases)) {
    if (const std::optional<DecodedText> text = readText(phrases, &why)) {
      // The encoding found here is used again when the list is written, and BtnAddClick tests new
      // phrases against it.
      encoding_ = text->encoding;
      const PhraseList list = ParsePhrases(text->text);
      kept_ = list.kept;
      for (const PhraseEntry& e : list.entries) {
        // The last row is always the blank one: it is filled and a new blank row put below. Three
        // entries take the count from 1 to 4, and the surplus row is dropped after the loop; with
        // no entries the one blank row stays.
        const int row = GRDPhraseGrid->rowCount() - 1;
        setRow(row, e);
        GRDPhraseGrid->setRowCount(row + 2);
      }
      if (GRDPhraseGrid->rowCount() > 1) GRDPhraseGrid->setRowCount(GRDPhraseGrid->rowCount() - 1);
    } else {
      phrasesUnread_ = unread(phrases, why);
    }
    edPhrase->clear();
  }
  const std::string disclaimer = localPath(context().appDir + QStringLiteral("Disclaim.txt"));
  if (path_exists(disclaimer)) {
    if (const std::optional<DecodedText> text = readText(disclaimer, &why)) {
      disclaimerEncoding_ = text->encoding;
      loading_ = true;
      RichEdit->setPlainText(text->text);
      loading_ = false;
    } else {
      disclaimerUnread_ = unread(disclaimer, why);
    }
  }
  // This has to come last, as it records what the widgets now show.
  remember();
}

// Records each value twice: as stored in the file and as this page shows it. The two can differ
// without an edit: "spam , 1" in the file is shown as "spam,1,0,0". Comparing the grid with the
// shown form keeps such a rewrite from passing for a change by the user.
void TCCtrl::remember() {
  const QString dir = context().appDir;
  const bool checking = ChBContentChecking->isChecked(), disclaimer = CboAddDisclaimer->isChecked();
  loaded_ = Loaded{{checking, checking},
                   {disclaimer, disclaimer},
                   {fileText(localPath(dir + QStringLiteral("Phrases.txt"))), PhrasesText(kept_, rows())},
                   {fileText(localPath(dir + QStringLiteral("Disclaim.txt"))), RichEdit->toPlainText()}};
}

// No value means the file could not be read; an existing empty file gives an empty text instead,
// and the save treats the two differently.
std::optional<QString> TCCtrl::fileText(const std::string& file) {
  std::optional<DecodedText> text = readTextFile(fromLocalPath(file));
  if (!text) return std::nullopt;
  return std::move(text->text);
}

// Holds the save lock while the stored state is read, compared and written, so the comparison
// still fits when the write comes. Without the lock nothing is saved.
bool TCCtrl::save() {
  const SettingsSaveLock lock = lockForSave();
  if (!lock.held()) return false;
  theirsKept_ = false;
  // The disclaimer is tried only after the phrases and switches succeeded, and an empty disclaimer
  // edit skips it, leaving Disclaim.txt as it is.
  const bool ok = SaveCCtrl() && (RichEdit->toPlainText().isEmpty() || SaveContent());
  // What another console saved beside this page's changes shows.
  if (ok && theirsKept_) {
    Check();
  } else if (ok) {
    // The saved state becomes the new basis for comparison. After a failed save the old basis
    // stays, so a retry still compares with what was loaded.
    remember();
  }
  return ok;
}

void TCCtrl::Check() {
  // Setting the row count to 1 alone would leave the old first row filled, so the cells are
  // emptied first.
  GRDPhraseGrid->clearContents();
  GRDPhraseGrid->setRowCount(1);
  editMode_ = false;
  ShowCCtrl();
}

// Saves the two switches and the phrase list, taking over what another console stored where this
// page made no change. It reports its own failures and returns false for them; theirsKept_ tells
// save() that the page has to be reloaded.
bool TCCtrl::SaveCCtrl() {
  // Another console may have saved since this page was loaded: a value or
  // list this page left as it was keeps what the other one saved. One that
  // reads as missing now (its file gone or unreadable) is nobody's save:
  // the page's is written, and a failed write says so.
  const SettingReader reader = files().Reader();
  const auto keepTheirs = [this, &reader](QCheckBox* box, const LoadedValue<bool>& was, const SettingKey& key) {
    const std::optional<std::string> stored = ReadSetting(key, reader);
    const std::optional<bool> now = stored ? std::optional(SettingOn(key, stored)) : std::nullopt;
    if (!TheirsSince(was, box->isChecked(), now)) return;
    // The value is present here: a missing one is not taken as another console's save, so the line
    // above has already returned.
    box->setChecked(*now);
    theirsKept_ = true;
  };
  keepTheirs(ChBContentChecking, loaded_.contentChecking, general::kContentControlEnabled);
  keepTheirs(CboAddDisclaimer, loaded_.disclaimer, general::kDisclaimerEnabled);
  const SettingWriter writer = files().Writer();
  bool ok = WriteOn(general::kContentControlEnabled, writer, ChBContentChecking->isChecked());
  // The write stands before "&& ok" so that the second switch is still written when the first one
  // failed.
  ok = WriteOn(general::kDisclaimerEnabled, writer, CboAddDisclaimer->isChecked()) && ok;
  // Written beside the list and renamed over it: the engine, which reads
  // the list for every message, sees the old list or the new one.
  const QString path = fromLocalPath(localPath(context().appDir + QStringLiteral("Phrases.txt")));
  QString list = PhrasesText(kept_, rows());
  const std::optional<QString> now = fileText(localPath(path));
  const bool theirs = TheirsSince(loaded_.phrases, list, now);
  // True only when both sides moved: the file differs from the text loaded, and the grid from what
  // was first shown. If the page loaded "a", the other console added "b" and this one "c", the
  // merged list holds all three.
  if (!theirs && !phrasesUnread_ && now && now != loaded_.phrases.stored && list != loaded_.phrases.shown) {
    // Both consoles changed the list: theirs, with this page's additions,
    // removals and changed rows (phrases compared ignoring case), their
    // kept lines, and shown after the save.
    list = MergedPhrases(loaded_.phrases.shown, list, *now);
    theirsKept_ = true;
  }
  theirsKept_ = theirsKept_ || theirs;
  // Nothing is written when the list could not be read at load, since the grid is then empty and
  // would replace the real list, nor when the other console's version stands.
  if (!phrasesUnread_ && !theirs && !writeTextFile(path, list, encoding_)) {
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("Unable to write %1.").arg(path)));
    return false;
  }
  if (!ok) ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
  return ok;
}

bool TCCtrl::SaveContent() {
  if (disclaimerUnread_) return true;  // left as it is
  const QString file = context().appDir + QStringLiteral("Disclaim.txt");
  if (TheirsSince(loaded_.disclaimerText, RichEdit->toPlainText(), fileText(localPath(file)))) {
    theirsKept_ = true;  // another console's text stays
    // Leaving the file alone counts as success; save() then reloads the page because of
    // theirsKept_.
    return true;
  }
  if (!SaveListToFile(RichEdit, file, disclaimerEncoding_)) {
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("Unable to write Disclaim.txt.")));
    return false;
  }
  return true;
}

void TCCtrl::saveallcctrl() {
  // After a refused or failed save the page stays modified and keeps the focus where it was.
  if (!save()) return;
  setSaved();
  btnexit->setFocus();
}

// Returns the row of a phrase ignoring case, or -1. A blank phrase would match the blank row, so
// callers pass a phrase that is not empty.
int TCCtrl::Search(const QString& phrase) const {
  for (int r = 0; r < GRDPhraseGrid->rowCount(); ++r) {
    if (cellText(GRDPhraseGrid, r, 1).compare(phrase, Qt::CaseInsensitive) == 0) return r;
  }
  return -1;
}

// Fills a row from the phrase and the chosen action, setting at most one mark. The score is left
// untouched, so an edited row keeps its score; for a new row BtnAddClick clears it beforehand.
void TCCtrl::Addphrase(int row, const QString& phrase) {
  setCellText(GRDPhraseGrid, row, 0, QString::number(row + 1));
  setCellText(GRDPhraseGrid, row, 1, phrase);
  setCellText(GRDPhraseGrid, row, 2, mark(!RBDelMail->isChecked() && RBQuarantMail->isChecked()));
  setCellText(GRDPhraseGrid, row, 3, mark(RBDelMail->isChecked()));
  setCellText(GRDPhraseGrid, row, 4,
              mark(!RBDelMail->isChecked() && !RBQuarantMail->isChecked() && RBForwardmail->isChecked()));
}

// Serves both adding and changing: after a click on a grid row the phrase replaces that row,
// otherwise it becomes a new one. Blank phrases and those the file's encoding cannot hold are
// refused before either.
void TCCtrl::BtnAddClick() {
  const QString phrase = edPhrase->text().trimmed();
  if (phrase.isEmpty()) {
    ask(1, Caption::kWarning, message("MSGNothingToAdd"));
    edPhrase->setFocus();
    return;
  }
  if (!encodableText(phrase, encoding_)) {
    // Phrases.txt is 8-bit text: a character it cannot hold would be
    // written as "?" and the phrase would never match.
    ask(1, Caption::kWarning,
        QStringLiteral("Phrases.txt cannot hold this phrase: use only the characters of Windows-1252."));
    edPhrase->setFocus();
    return;
  }
  if (editMode_) {
    editMode_ = false;
    // The row is looked up by its former phrase, not by a remembered number, because a sort in
    // between may have moved it.
    const int row = Search(editPhrase_);
    if (row >= 0) {
      Addphrase(row, phrase);
      edPhrase->clear();
      edPhrase->setFocus();
      setModified();
    }
    return;
  }
  if (Search(phrase) >= 0) {
    if (ask(1, Caption::kConfirmation, message("MSGPhrasealreadypresent")) == u"Ok") edPhrase->setFocus();
    return;
  }
  int row = 0;
  // A blank first row means the grid is empty, so that row is used; otherwise a row is added at
  // the end.
  if (!cellText(GRDPhraseGrid, 0, 1).isEmpty()) {
    row = GRDPhraseGrid->rowCount();
    GRDPhraseGrid->setRowCount(row + 1);
  }
  // Deleting all of several rows at once blanks the last one but leaves the score on its item;
  // without this the new phrase would take that score over. A freshly added row has no item yet.
  if (QTableWidgetItem* item = GRDPhraseGrid->item(row, 1)) item->setData(Qt::UserRole, QString());
  Addphrase(row, phrase);
  edPhrase->clear();
  edPhrase->setFocus();
  setRadiosEnabled(false);
  setModified();
}

void TCCtrl::BtnDeleteClick() {
  setModified();
  // The only row is never removed, just emptied after a question, so that the grid keeps its one
  // blank row.
  if (GRDPhraseGrid->rowCount() == 1) {
    const QString phrase = cellText(GRDPhraseGrid, 0, 1);
    if (phrase.isEmpty()) {
      ask(1, Caption::kWarning, message("MSGNothingtodelete"));
      return;
    }
    const QString question = message("MSGYouwanttodelete") + u' ' + phrase + QStringLiteral(" ?");
    if (ask(2, Caption::kConfirmation, question) == u"Yes") {
      for (int c = 0; c < kColumns; ++c) setCellText(GRDPhraseGrid, 0, c, QString());
      GRDPhraseGrid->item(0, 1)->setData(Qt::UserRole, QString());
    }
    return;
  }
  // The selected rows go whole; the rows below keep their own actions.
  QList<int> selected;
  for (const QTableWidgetSelectionRange& range : GRDPhraseGrid->selectedRanges()) {
    for (int r = range.topRow(); r <= range.bottomRow(); ++r) {
      if (!selected.contains(r)) selected << r;
    }
  }
  // Highest row first, so a removal does not shift rows still to be removed. With rows 1 and 3
  // selected, removing 1 first would turn row 3 into row 2.
  std::sort(selected.begin(), selected.end(), std::greater<int>());
  for (int r : selected) {
    // With all of three rows selected, rows 2 and 1 are removed, and row 0, by then the only one,
    // is emptied instead.
    if (GRDPhraseGrid->rowCount() > 1) {
      GRDPhraseGrid->removeRow(r);
    } else {
      for (int c = 0; c < kColumns; ++c) setCellText(GRDPhraseGrid, 0, c, QString());
    }
  }
  // The serial numbers have gaps after a removal and are counted anew from 1; a blank row gets
  // none.
  for (int r = 0; r < GRDPhraseGrid->rowCount(); ++r) {
    if (!cellText(GRDPhraseGrid, r, 1).isEmpty()) setCellText(GRDPhraseGrid, r, 0, QString::number(r + 1));
  }
  GRDPhraseGrid->clearSelection();
  edPhrase->clear();
  edPhrase->setFocus();
  setRadiosEnabled(false);
}

// Puts the clicked row into the edit and starts edit mode, in which the next Add changes this row.
// Setting the text also enables the action buttons through textChanged. A blank row has nothing to
// edit and is ignored.
void TCCtrl::gridClick(int row) {
  const QString phrase = cellText(GRDPhraseGrid, row, 1);
  if (phrase.isEmpty()) return;
  edPhrase->setText(phrase);
  editPhrase_ = phrase;
  editMode_ = true;
  selectFirstAction(row);
}

// Sorts by the phrase column whichever heading was clicked; each click turns the direction round.
void TCCtrl::headerClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sortDirection_ = sortDirection_ == 0 ? 1 : 0;
  SortGrid(GRDPhraseGrid, 1, sortDirection_);
  QApplication::restoreOverrideCursor();
}

void TCCtrl::BtnDisclaimerClick() {
  // The chooser's bare file name is resolved against the current directory, so that has to be the
  // application's own before it opens.
  QDir::setCurrent(context().appDir);
  const std::optional<QString> chosen = chooseFile();
  if (!chosen) return;
  // An unreadable file leaves the edit as it was. loading_ is off here, so a new text marks the
  // page modified. The chosen file's encoding is not taken over: the save uses the one found for
  // Disclaim.txt.
  if (const std::optional<DecodedText> text = readTextFile(*chosen)) RichEdit->setPlainText(text->text);
}

void TCCtrl::btnmoreClick() { showConset(); }

void TCCtrl::btnadvClick() { showCctrladv(GridHasForwardMark(GRDPhraseGrid)); }

ConsolePage* MakeCCtrl(PageHost& host, QWidget* parent) { return new TCCtrl(host, parent); }

}  // namespace px
