// Tmsgparcelox: the console page "Warning Messages".
#include "console/policy/warning_messages_page.h"

#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "console/shell/template_file_picker.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace general = keys::general;
namespace warning = keys::warning;

// Shown in the editor in place of a template that is missing or cannot be read. savefile compares
// the first line with it and writes nothing as long as it still reads so, which keeps the notice
// out of the template file.
const QString kFileNotFound = QStringLiteral("File Not Found");

}  // namespace

// The page lists the warning sections of the main ini file with their switches, beside the
// template text of the current one, and below them the mail addresses. showdetail loads all of it;
// edits raise modified_ or templateChanged_; save writes addresses, template and switches in that
// order. loaded_ keeps each value as it was stored and as it was shown, which is how a save tells
// this page's changes from another console's. loading_ is true while code fills the list or the
// editor, so that the signal handlers do not take that for an edit.
Tmsgparcelox::Tmsgparcelox(PageHost& host, QWidget* parent) : ConsolePage(host, kWarningMessagesPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "PNLhead", QStringLiteral("Warning Messages"), Glyph::kMessages));

  auto* custom = Named(new QGroupBox(QStringLiteral("Customize Warning Messages")), "GBCustomizeVirusMessage");
  CLBwarningmessage = Named(new QListWidget, "CLBwarningmessage");
  namefile = Named(new QLineEdit, "namefile");
  namefile->setEnabled(false);
  fileselect = MakeButton("fileselect", "- - -");
  filecont = Named(new QPlainTextEdit, "filecont");
  filecont->setLineWrapMode(QPlainTextEdit::NoWrap);
  filecont->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  filecont->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  {
    auto* g = new QGridLayout(custom);
    g->addWidget(CLBwarningmessage, 0, 0, 2, 1);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(namefile, 1);
    fileRow->addWidget(fileselect);
    g->addLayout(fileRow, 0, 1);
    g->addWidget(filecont, 1, 1);
    g->setColumnStretch(1, 2);
    g->setColumnStretch(0, 1);
  }
  layout->addWidget(custom, 1);

  auto* notify = Named(new QGroupBox(QStringLiteral("Mail Notification")), "GBMailNotification");
  edwarningmails = Named(new QLineEdit, "edwarningmails");
  edEmail = Named(new QLineEdit, "edEmail");
  lstEmailId = MakeSortedListBox("lstEmailId");
  BtnAdd = MakeButton("BtnAdd", "&Add");
  BtnDelete = MakeButton("BtnDelete", "Dele&te");
  BtnRemoveAll = MakeButton("BtnRemoveAll", "Re&move All");
  BtnAdd->setEnabled(false);
  BtnDelete->setEnabled(false);
  {
    auto* g = new QGridLayout(notify);
    g->addWidget(Named(new QLabel(QStringLiteral("Warning mails from user")), "lblwarningmails"), 0, 0);
    g->addWidget(edwarningmails, 0, 1);
    g->addWidget(Named(new QLabel(QStringLiteral("Administrator's eMail Id")), "LblAddAdmin"), 1, 0);
    g->addWidget(edEmail, 1, 1);
    g->addWidget(BtnAdd, 1, 2);
    g->addWidget(lstEmailId, 2, 1, 3, 1);
    g->addWidget(BtnDelete, 2, 2);
    g->addWidget(BtnRemoveAll, 3, 2);
  }
  layout->addWidget(notify);

  const PageButtons pageButtons = AddPageButtons(*this, layout);
  btnsave = pageButtons.save;
  btnrefresh = pageButtons.refresh;
  btnexit = pageButtons.exit;

  connect(CLBwarningmessage, &QListWidget::itemClicked, this, [this] { CLBwarningmessageClick(); });
  // itemChanged also fires when code sets a check mark, as savecheckbox does to show another
  // console's switch.
  connect(CLBwarningmessage, &QListWidget::itemChanged, this, [this] {
    if (!loading_) CLBwarningmessageClickCheck();
  });
  connect(filecont, &QPlainTextEdit::textChanged, this, [this] {
    // setPlainText and clear emit textChanged too. Without this return, merely showing a template
    // would mark it as edited, and the next click in the list would ask whether to save it.
    if (loading_) return;
    templateChanged_ = true;
    btnsaveenable();
    this->host().setStatusText(texts().statusText());
  });
  connect(edwarningmails, &QLineEdit::textEdited, this, [this] { setModified(); });
  connect(fileselect, &QPushButton::clicked, this, &Tmsgparcelox::fileselectClick);
  connect(edEmail, &QLineEdit::textChanged, this, [this] { BtnAdd->setEnabled(!edEmail->text().isEmpty()); });
  connect(edEmail, &QLineEdit::returnPressed, this, &Tmsgparcelox::BtnAddClick);
  connect(BtnAdd, &QPushButton::clicked, this, &Tmsgparcelox::BtnAddClick);
  connect(lstEmailId, &QListWidget::itemClicked, this, [this] { BtnDelete->setEnabled(true); });
  connect(BtnDelete, &QPushButton::clicked, this, &Tmsgparcelox::BtnDeleteClick);
  connect(BtnRemoveAll, &QPushButton::clicked, this, &Tmsgparcelox::BtnRemoveAllClick);

  // No value means the chooser was cancelled and the editor keeps its text. An empty name is a
  // different answer, on which fileselectClick clears and disables the editor.
  chooseFile = [this]() -> std::optional<QString> {
    TOpenDir chooser(context(), this);
    chooser.exec();
    if (chooser.cancelled) return std::nullopt;
    return chooser.fileName();
  };

  LoadMsgParceloxTexts(this, context());
  showdetail();
  if (lstEmailId->count() == 0) BtnRemoveAll->setEnabled(false);
  // This comes after the loading, so that nothing the filling of the widgets may have marked makes
  // a new page look modified.
  clearModifiedFlags();
  btnsavedisable();
}

void Tmsgparcelox::showEvent(QShowEvent* event) {
  LoadMsgParceloxTexts(this, context());
  LoadBrowseCaption(fileselect, context().appDir + QStringLiteral("Language.ini"));
  ConsolePage::showEvent(event);
}

void Tmsgparcelox::clearModifiedFlags() {
  modified_ = false;
  templateChanged_ = false;
}

void Tmsgparcelox::setChanged() { setModified(); }

// With the appDir "/opt/app/", the stored name "msg\virus.txt" becomes "/opt/app/msg/virus.txt",
// while a name starting with a slash stays where it points. An empty name gives the appDir itself.
QString Tmsgparcelox::templatePath(const QString& name) const {
  QString path = name;
  path.replace(u'\\', u'/');
  if (!path.startsWith(u'/')) path = context().appDir + path;
  return path;
}

void Tmsgparcelox::showdetail() {
  const SettingReader reader = files().Reader();
  {
    const QSignalBlocker block(edwarningmails);
    edwarningmails->setText(FromStored(ReadText(general::kWarningMailsFromUser, reader)));
  }
  // The stored side is optional, so a key that is absent stays distinct from one that is empty.
  // The shown side is read back from the field, because that is what the save will compare.
  loaded_.sender = {ReadSetting(general::kWarningMailsFromUser, reader), edwarningmails->text()};
  showAdmins(ReadSetting(general::kAdminEmailID, reader));
  initmessage();
}

void Tmsgparcelox::showAdmins(const std::optional<std::string>& stored) {
  lstEmailId->clear();
  QString admins = FromStored(stored.value_or(""));
  SplitCommaToListBox(admins, lstEmailId);
  // The shown list is taken from the sorted box and not from the stored text. Otherwise a file
  // holding "b,a" would look changed at the save, when the box gives "a,b".
  loaded_.admins = {stored, ListBoxToCommaText(lstEmailId)};
}

void Tmsgparcelox::readolddetails() {
  if (current_.isEmpty()) return;
  const std::string section = ToStored(current_);
  (void)ReadText(warning::kFilename, files().Reader(), SettingPlace{section});
}

// Takes every section whose name contains "Warning", in that spelling, and appends it to the list
// without clearing it; initmessage does that first. The loaded switches are filed under the item's
// text, by which savecheckbox looks them up again.
void Tmsgparcelox::readdetails() {
  const std::string ini = files().PathOf(SettingFile::kMainIni);
  const SettingReader reader = files().Reader();
  loading_ = true;
  loaded_.switches.clear();
  for (const std::string& name : profile_sections(ini)) {
    if (name.find("Warning") == std::string::npos) continue;
    auto* item = new QListWidgetItem(FromStored(name));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const std::optional<std::string> stored = ReadSetting(warning::kEnabled, reader, SettingPlace{name});
    const bool on = SettingOn(warning::kEnabled, stored);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    CLBwarningmessage->addItem(item);
    loaded_.switches[item->text()] = {stored, on};
  }
  loading_ = false;
}

// Selects the first warning but shows its template only when its switch is on. With an empty list,
// or the first warning switched off, the editor is emptied and disabled.
void Tmsgparcelox::initmessage() {
  loading_ = true;
  CLBwarningmessage->clear();
  loading_ = false;
  readdetails();
  const auto off = [this] {
    loading_ = true;
    filecont->clear();
    loading_ = false;
    filecont->setEnabled(false);
    fileselect->setEnabled(false);
  };
  if (CLBwarningmessage->count() == 0) {
    off();
    return;
  }
  QListWidgetItem* first = CLBwarningmessage->item(0);
  CLBwarningmessage->setCurrentItem(first);
  if (first->checkState() != Qt::Checked) {
    off();
    return;
  }
  showTemplate(first, false);
}

void Tmsgparcelox::showTemplate(QListWidgetItem* item, bool clicked) {
  filecont->setEnabled(true);
  fileselect->setEnabled(true);
  const std::string section = ToStored(item->text());
  const QString name = FromStored(ReadText(warning::kFilename, files().Reader(), SettingPlace{section}));
  namefile->setText(name);
  current_ = item->text();
  // Opening the page with an empty name keeps the editor's text; a click
  // names the directory itself, which is no file.
  if (!name.isEmpty() || clicked) readfile(templatePath(name));
  rememberTemplate();
}

void Tmsgparcelox::rememberTemplate() {
  // The stored side is read from the file again instead of being copied from the editor, which may
  // hold the notice about a missing file.
  loaded_.templateText = {templateNow(namefile->text()), filecont->toPlainText()};
}

// No value stands for an empty name, a directory, and a missing or unreadable file alike. A
// template that turns up after loading therefore differs from what was remembered.
std::optional<QString> Tmsgparcelox::templateNow(const QString& name) const {
  const std::string local = resolve_case(toLocalPath(templatePath(name)));
  if (name.isEmpty() || !file_exists(local) || directory_exists(local)) return std::nullopt;
  std::optional<DecodedText> text = readTextFile(fromLocalPath(local));
  if (!text) return std::nullopt;
  return std::move(text->text);
}

// A successful read also sets encoding_, which savefile hands on when writing, so a template goes
// back in the encoding it was read in.
void Tmsgparcelox::readfile(const QString& path) {
  loading_ = true;
  filecont->clear();
  const std::string local = resolve_case(toLocalPath(path));
  std::optional<DecodedText> text;
  QString why;
  if (file_exists(local) && !directory_exists(local)) {
    text = readTextFile(fromLocalPath(local), &why);
    // Shown as missing, so that a save leaves it as it is.
    if (!text) ask(1, Caption::kError, QStringLiteral("%1 cannot be read: %2.").arg(fromLocalPath(local), why));
  }
  if (text) {
    encoding_ = text->encoding;
    filecont->setPlainText(text->text);
  } else {
    filecont->setPlainText(kFileNotFound);
  }
  loading_ = false;
}

void Tmsgparcelox::CLBwarningmessageClick() {
  QListWidgetItem* item = CLBwarningmessage->currentItem();
  setModified();
  if (templateChanged_ && ask(2, Caption::kConfirmation, message("MSGDoyouwishtosaveChanges")) == u"Yes") {
    // namefile still holds the previous warning's file here, since showTemplate replaces it only
    // further down. The edited text therefore goes to the template it belongs to.
    if (!namefile->text().isEmpty()) {
      (void)savefile(namefile->text());
    } else {
      filecont->setEnabled(false);
      loading_ = true;
      filecont->clear();
      loading_ = false;
    }
  }
  if (item != nullptr && item->checkState() == Qt::Checked) {
    showTemplate(item, true);
  } else {
    loading_ = true;
    filecont->clear();
    loading_ = false;
    filecont->setEnabled(false);
    fileselect->setEnabled(false);
  }
  // Answering No drops the edits: by now the editor holds the clicked warning's text or is empty.
  templateChanged_ = false;
}

void Tmsgparcelox::CLBwarningmessageClickCheck() { setModified(); }

void Tmsgparcelox::fileselectClick() {
  // This changes the working directory of the whole process, not only for the chooser.
  QDir::setCurrent(context().appDir);
  const std::optional<QString> chosen = chooseFile();
  setModified();
  if (!chosen) return;
  if (!chosen->isEmpty()) {
    filecont->setEnabled(true);
    // Only the text is taken over; namefile keeps its name. The next save writes the chosen file's
    // content into the warning's own template and leaves the chosen file alone.
    readfile(*chosen);
  } else {
    filecont->setEnabled(false);
    loading_ = true;
    filecont->clear();
    loading_ = false;
  }
}

bool Tmsgparcelox::savedetail() {
  // Another console may have saved since this page was loaded: a value it
  // left as it was keeps what the other one saved, and shows it.
  const SettingReader reader = files().Reader();
  const SettingWriter writer = files().Writer();
  // An address list both consoles changed: theirs with this page's
  // additions and removals (addresses compared ignoring case), shown;
  // merged past what the engine reads, nothing is written and the page
  // keeps its change.
  QString admins = ListBoxToCommaText(lstEmailId);
  const std::optional<std::string> storedAdmins = ReadSetting(general::kAdminEmailID, reader);
  // The merge runs only when both sides changed. Say a,b was loaded, this page added c, and the
  // other console saved a,d: the result is a, d and c, and b stays removed.
  if (storedAdmins && storedAdmins != loaded_.admins.stored && admins != loaded_.admins.shown) {
    const auto items = [](QString text) {
      QListWidget scratch;
      SplitCommaToListBox(text, &scratch);
      QStringList out;
      for (int i = 0; i < scratch.count(); ++i) out << scratch.item(i)->text();
      return out;
    };
    const QStringList merged =
        MergeList(items(loaded_.admins.shown), items(admins), items(FromStored(*storedAdmins)), SameIgnoringCase);
    // The limit is measured on the text as it would be stored, in bytes and with its commas. The
    // check comes before the list box or the file is touched.
    if (static_cast<std::int64_t>(ToStored(merged.join(u',')).size()) > general::kAdminEmailID.max) {
      NoteWriteFailureText(
          "The administrators' addresses saved by another console and this page's would be longer than the engine "
          "reads");
      return false;
    }
    lstEmailId->clear();
    for (const QString& address : merged) AddListBoxItem(lstEmailId, address);
    BtnDelete->setEnabled(false);
    BtnRemoveAll->setEnabled(lstEmailId->count() > 0);
    admins = ListBoxToCommaText(lstEmailId);
  }
  // A failed write is remembered, but the next value is still tried, so one bad key does not hold
  // back the other.
  bool ok = true;
  const std::optional<std::string> sender = ReadSetting(general::kWarningMailsFromUser, reader);
  if (TheirsSince(loaded_.sender, edwarningmails->text(), sender)) {
    const QSignalBlocker block(edwarningmails);
    edwarningmails->setText(FromStored(ReadText(general::kWarningMailsFromUser, reader)));
    loaded_.sender = {sender, edwarningmails->text()};
  } else if (WriteText(general::kWarningMailsFromUser, writer, ToStored(edwarningmails->text()))) {
    // Read back so that the next save compares with what the file holds now. Otherwise this page's
    // own write would look like another console's change.
    loaded_.sender = {ReadSetting(general::kWarningMailsFromUser, reader), edwarningmails->text()};
  } else {
    ok = false;
  }
  if (TheirsSince(loaded_.admins, admins, storedAdmins)) {
    showAdmins(storedAdmins);
    BtnDelete->setEnabled(false);
    BtnRemoveAll->setEnabled(lstEmailId->count() > 0);
  } else if (WriteText(general::kAdminEmailID, writer, ToStored(admins))) {
    loaded_.admins = {ReadSetting(general::kAdminEmailID, reader), admins};
  } else {
    ok = false;
  }
  return ok;
}

// True means there is nothing left to do, not that a file was written: a disabled editor, the
// notice about a missing file and a template taken over from another console all count as success.
bool Tmsgparcelox::savefile(const QString& name) {
  if (!filecont->isEnabled()) return true;
  const QString text = filecont->toPlainText();
  if (text.section(u'\n', 0, 0) == kFileNotFound) return true;
  // A template another console saved since it was loaded, and this page
  // left as it was, stays and shows.
  if (name == namefile->text() && TheirsSince(loaded_.templateText, text, templateNow(name))) {
    readfile(templatePath(name));
    rememberTemplate();
    return true;
  }
  if (!SaveListToFile(filecont, templatePath(name), encoding_)) return false;
  if (name == namefile->text()) rememberTemplate();
  return true;
}

bool Tmsgparcelox::savecheckbox() {
  const SettingWriter writer = files().Writer();
  bool ok = true;
  // An edit of the template alone does not raise this flag, and the switches are then left as they
  // are in the file.
  if (modified_) {
    const SettingReader reader = files().Reader();
    for (int i = 0; i < CLBwarningmessage->count(); ++i) {
      QListWidgetItem* item = CLBwarningmessage->item(i);
      const std::string section = ToStored(item->text());
      const SettingPlace place{section};
      const bool on = item->checkState() == Qt::Checked;
      const std::optional<std::string> stored = ReadSetting(warning::kEnabled, reader, place);
      LoadedValue<std::string, bool>& was = loaded_.switches[item->text()];  // each listed section's, loaded
      if (TheirsSince(was, on, stored)) {
        // Another console switched this warning since the page was loaded.
        const bool theirs = SettingOn(warning::kEnabled, stored);
        loading_ = true;
        item->setCheckState(theirs ? Qt::Checked : Qt::Unchecked);
        loading_ = false;
        was = {stored, theirs};
      } else if (WriteOn(warning::kEnabled, writer, on, place)) {
        was = {ReadSetting(warning::kEnabled, reader, place), on};
      } else {
        ok = false;
      }
    }
  }
  for (const SettingKey* key : {&general::kVirusWarningToMailSender, &general::kVirusWarningToAdministrator,
                                &general::kVirusWarningToMailRecipient, &general::kInformAdminAfterUpdate}) {
    // The call stands before "&& ok" so that the remaining keys are still deleted after one has
    // failed. This runs on every save, whether or not a switch changed.
    ok = DeleteSetting(*key, writer) && ok;
  }
  templateChanged_ = false;
  return ok;
}

bool Tmsgparcelox::savemess() {
  bool ok = true;
  if (!namefile->text().isEmpty()) ok = savefile(namefile->text());
  // The switches are saved even when the template could not be written, because the call is made
  // before ok is looked at.
  return savecheckbox() && ok;
}

bool Tmsgparcelox::save() {
  const SettingsSaveLock lock = lockForSave(false);  // the box below says why
  // The lock stays in scope until the function returns, covering the comparison with the stored
  // values as well as the writing. The chain stops at its first failure: if the addresses cannot
  // be saved, neither the template nor the switches are attempted.
  const bool ok = lock.held() && savedetail() && savemess();
  if (!ok) {
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return false;
  }
  btnexit->setFocus();
  return true;
}

void Tmsgparcelox::discard() {
  showdetail();
  BtnRemoveAll->setEnabled(lstEmailId->count() > 0);
}

void Tmsgparcelox::refreshClicked() {
  if (!isModified()) return;
  if (ask(2, Caption::kConfirmation, saveQuestion()) == u"Yes") {
    // Returning here keeps the unsaved edits on the page; showdetail below would replace them with
    // what is stored.
    if (!save()) return;
  } else {
    host().refreshallno();
  }
  showdetail();
  setSaved();
  btnexit->setFocus();
  BtnRemoveAll->setEnabled(lstEmailId->count() > 0);
}

void Tmsgparcelox::BtnAddClick() {
  const QString address = edEmail->text().trimmed();
  edEmail->setText(address);
  // The addresses are kept as one comma-separated text, so one that would not come back whole from
  // such a list is refused like one without an @. The field is emptied after a refusal too.
  if (!address.contains(u'@') || !SurvivesCommaText(address)) {
    ask(1, Caption::kWarning, message("MSGInvalidEmailIdSpecified"));
  } else if (ListHasText(lstEmailId, address)) {
    ask(1, Caption::kInformation, message("MSGEmailIdAlreadyExists"));
  } else {
    AddListBoxItem(lstEmailId, address);
    BtnRemoveAll->setEnabled(true);
    setModified();
  }
  edEmail->clear();
  edEmail->setFocus();
}

void Tmsgparcelox::BtnDeleteClick() {
  if (lstEmailId->selectedItems().isEmpty()) {
    ask(1, Caption::kWarning, message("MSGTypeNotSelected"));
  } else {
    DeleteSelectedListItems(lstEmailId, BtnDelete);
    setModified();
  }
  if (lstEmailId->count() == 0) BtnRemoveAll->setEnabled(false);
}

// This empties only the list on the page. The stored addresses stay until a save, and a refresh
// answered with No brings them back.
void Tmsgparcelox::BtnRemoveAllClick() {
  lstEmailId->clear();
  setModified();
  BtnDelete->setEnabled(false);
  BtnRemoveAll->setEnabled(false);
}

ConsolePage* MakeMsgparcelox(PageHost& host, QWidget* parent) { return new Tmsgparcelox(host, parent); }

}  // namespace px
