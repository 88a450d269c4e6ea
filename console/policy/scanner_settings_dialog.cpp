// Tfrmscanset: the scanner's advanced settings dialog.
#include "console/policy/scanner_settings_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/shell/console_page.h"
#include "console/shell/form_texts.h"
#include "desktop/common/directory_chooser.h"
#include "desktop/common/file_rights.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utility/setting_catalogue.h"

namespace px {

// Runs a modal dialog that edits the mail scanner's stored settings: five plain lists, four
// file-rights lists in two pairs, and a handful of check boxes, radio buttons and folder edits.
// The constructor builds and wires the widgets, then readdetails fills them and remember keeps
// both the stored and the shown form of each value as a baseline. A save takes the settings lock,
// reads the settings again, lets keepTheirs fold in what another console stored since the
// baseline, writes the values and finally hands the file-rights switch to the guard. The tables
// below run parallel to the lists and rights arrays, so an index means the same list in both.
const char* const kDefaultFileRights[4] = {
    "",
    "",
    "*.eml,*.nws,*.rar,*.scr,*.bat,*.pif,%Win%\\*,%Sd%\\Autoexec.bat,%Sd%\\Config.sys,*.exe,*.com,*.dll,*.ocx",
    "%Win%\\Temp\\*,%Tmp%\\*,%Spool%\\*,%Win%\\*.SWP,%Sys%\\Ivk_Setup\\*,%Win%\\*.IDX,%Win%\\Sysvol\\*",
};

// Strips one leading star and then one leading dot, and returns nothing if the rest is empty,
// longer than three characters or still holds a dot or star. A three-letter rest is kept bare and
// a shorter one gets its dot back, so the result fits a comparison with a name's last three
// characters. "*.EXE" gives "EXE", "JS" gives ".JS", and "JPEG" or "TAR.GZ" is refused.
std::optional<QString> MultipleExtensionEntry(const QString& typed) {
  QString ext = typed;
  if (ext.startsWith(u'*')) ext.remove(0, 1);
  if (ext.startsWith(u'.')) ext.remove(0, 1);
  if (ext.isEmpty() || ext.size() > 3 || ext.contains(u'.') || ext.contains(u'*')) return std::nullopt;
  return ext.size() == 3 ? ext : u'.' + ext;
}

namespace {

namespace general = keys::general;

// Ties a list's widget names and captions to the setting it is stored under. The key also supplies
// the size limit for the list's entries, so a row must keep the two together.
struct ListDesign {
  ListEditDesign controls;
  const SettingKey* key;
};
// In the order of Tfrmscanset::lists.
constexpr ListDesign kLists[] = {
    {{.label = "lblScripttags",
      .labelCaption = "Script Tags",
      .edit = "edstags",
      .list = "lststags",
      .add = "btnsagadd",
      .del = "btnstagdel",
      .removeAll = "btnstagdelall"},
     &general::kScriptTags},
    {{.label = "lblscheck",
      .labelCaption = "Script Check and Content Disabled for Mails From",
      .edit = "edscheck",
      .list = "lstscheck",
      .add = "btnscheckadd",
      .del = "btnscheckdel",
      .removeAll = "btnscheckdelall"},
     &general::kScriptCheckDisabledForMailsFrom},
    {{.label = "lblscriptto",
      .labelCaption = "Script Check and Content Disabled for Mails having To: As",
      .edit = "edscriptto",
      .list = "lstscriptto",
      .add = "Btnscripttoadd",
      .del = "btnscripttoDelete",
      .removeAll = "btnscripttodelall"},
     &general::kScriptCheckDisabledForMailsTo},
    {{.label = "lblmexten",
      .labelCaption = "Allow multiple extension attachment for Extensions",
      .edit = "edmexten",
      .list = "lstmexten",
      .add = "btnmextenadd",
      .del = "btnmextendel",
      .removeAll = "btnmextendelall"},
     &general::kAllowMultipleExtensionAttForExtensions},
    {{.label = "lbldonnotsave",
      .labelCaption = "Do not Archive attachments of type",
      .edit = "eddonotsave",
      .list = "lstdonnotsave",
      .add = "btndonotsaveadd",
      .del = "btndonotsavedel"},
     &general::kDoNotSaveAttachmentsOfType},
};
// In the order of Tfrmscanset::rights.
constexpr ListDesign kRights[] = {
    {{.label = "lbldonnotallowmody",
      .labelCaption = "Do not allow remote users to modify the following local files",
      .edit = "eddnamody",
      .list = "lstdnamody",
      .add = "btndnamodyadd",
      .del = "btndnamodydel",
      .removeAll = "btndnamodyaddall"},
     &general::kDoNotAllowModificationoffiles},
    {{.label = "lblmodyallow",
      .labelCaption = "Motification Allowed for following Files",
      .edit = "edmodyallow",
      .list = "lstmodyallow",
      .add = "btnmodyallowadd",
      .del = "btnmodyallowdel",
      .removeAll = "btnmodyallowdelall"},
     &general::kDoNotAllowModificationoffilesExclusion},
    {{.label = "lbldnallowcreate",
      .labelCaption = "Do not allow remote user to create and modity the following file's",
      .edit = "eddnallowcreate",
      .list = "lstdnallowcreate",
      .add = "btndnallowcreateadd",
      .del = "btndnallowcreatedel",
      .removeAll = "btndnallowcreatedelall"},
     &general::kDoNotAllowCreationAndModificationoffiles},
    {{.label = "lblcreateallow",
      .labelCaption = "Creation Allowed for following Files",
      .edit = "edcreateallow",
      .list = "lstcreateallow",
      .add = "btncreateallowadd",
      .del = "btncreateallowdel",
      .removeAll = "btncreateallowdelall"},
     &general::kDoNotAllowCreationAndModificationoffilesExclusion},
};

// The empty check comes first so that a blank edit counts as no folder, whatever toLocalPath would
// make of it.
bool isDirectory(const QString& path) { return !path.isEmpty() && directory_exists(toLocalPath(path)); }

// Gives a check box the same kind of text form as the other single values, so that the baseline
// comparison can treat them alike.
QString OnText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The order matters: each list gets its steps and callbacks before build, the signals are
// connected once the widgets exist, and the settings are read last. Changes to the widgets while
// reading do run the handlers, but loading_ keeps them from marking the dialog as modified.
Tfrmscanset::Tfrmscanset(PageHost& host, QWidget* parent) : QDialog(parent), host_(host), ctx_(host.context()) {
  setObjectName(QStringLiteral("Tfrmscanset"));
  setWindowTitle(QStringLiteral("Advanced"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);

  PageControl1 = Named(new QTabWidget, "PageControl1");
  TabSheet1 = Named(new QWidget, "TabSheet1");
  TabSheet2 = Named(new QWidget, "TabSheet2");
  TabSheet3 = Named(new QWidget, "TabSheet3");
  TabSheet4 = Named(new QWidget, "TabSheet4");

  using After = ListEdit::AfterRefusal;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    ListEdit& part = lists[i];
    // Only the two mail address lists demand an "@" in an entry. The parts are told apart by
    // address, since the loop treats the lists as one array.
    const bool addresses = &part == &scriptFrom() || &part == &scriptTo();
    // The do-not-archive list empties the edit of a duplicate and leaves
    // the focus where it is after an add.
    const bool archive = &part == &doNotArchive();
    part.upperCase = &part == &scriptTags() || &part == &extensions();
    // Kept as comma text: an entry that would come back split is refused.
    part.steps = {ListEdit::Trimmed(),
                  ListEdit::Refuse(
                      [addresses](const QString& e) {
                        // Checked after trimming, so an entry of blanks counts as empty and is
                        // refused with the same message as a bad address.
                        return (addresses && !e.contains(u'@')) || e.isEmpty() || !SurvivesCommaText(e);
                      },
                      {"MsgInvalidentry"}),
                  ListEdit::RefuseListed({"msgalreadyexists"}, archive ? After::kClearText : After::kKeepText),
                  ListEdit::RefuseOverLimit(kLists[i].key->max)};
    if (&part == &extensions()) {
      // The engine compares an entry with the last three characters of
      // the attachment's name: "*.EXE" and ".EXE" are kept as "EXE", ".JS"
      // as it stands; a longer extension could never match.
      part.steps.insert(part.steps.begin() + 1, ListEdit::Check([this](const QString& typed) -> std::optional<QString> {
                          const std::optional<QString> entry = MultipleExtensionEntry(typed);
                          if (!entry) warn("MsgInvalidentry");
                          return entry;
                        }));
    }
    if (archive) {
      part.focusAfterAdd = false;
      part.addRule = [](const QString& text) { return !text.trimmed().isEmpty(); };
    }
    part.changed = [this] { setModified(); };
    part.build(kLists[i].controls);
  }
  for (std::size_t i = 0; i < rights.size(); ++i) {
    ListEdit& part = rights[i];
    part.steps = {ListEdit::Trimmed(), ListEdit::Check([this](const QString& typed) -> std::optional<QString> {
                    QString entry = typed;
                    // checkdomainname empties an entry it rejects. An empty text holds no "~", so
                    // it leaves this step unchanged and the RefuseEmpty step after it gives the
                    // message. Nothing is shown here, or the user would be told twice.
                    checkdomainname(entry);
                    if (!entry.contains(u'~')) return entry;
                    // A short (8.3) name stands for its long form.
                    entry = GetLongPath(entry);
                    // An empty long path means the short name could not be resolved. It is refused
                    // here with its own message, before the general check for empty entries could
                    // report it as invalid.
                    if (entry.isEmpty()) {
                      warn("MsgFoldernotfound");
                      return std::nullopt;
                    }
                    return entry;
                  }),
                  ListEdit::RefuseEmpty({"MsgInvalidentry"}),
                  ListEdit::RefuseListed({"msgalreadyexists"}, After::kKeepText, &rights[i ^ 1U])};
    part.changed = [this] { setRightsModified(); };
    part.build(kRights[i].controls);
  }
  // The lists report through the dialog's own warning box. The caption they pass is ignored,
  // because warn uses the warning caption throughout.
  for (ListEdit* part : allLists()) part->tell = [this](Caption, const char* name) { warn(name); };
  // A list's group of controls.
  const auto box = [](const ListEdit& part) {
    auto* w = new QWidget;
    QGridLayout* g = part.layBeside(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setRowStretch(4, 1);
    return w;
  };

  // Tab 1.
  cbdfwcls = Named(new QCheckBox(QStringLiteral("Delete Files with CLS ID Extenstion")), "cbdfwcls");
  cbdelhtml = Named(new QCheckBox(QStringLiteral("Delete HTML with Scripts")), "cbdelhtml");
  {
    auto* l = new QGridLayout(TabSheet1);
    l->addWidget(cbdelhtml, 0, 0);
    l->addWidget(cbdfwcls, 0, 1);
    l->addWidget(box(scriptTags()), 1, 0, 2, 1);
    l->addWidget(box(scriptFrom()), 1, 1);
    l->addWidget(box(scriptTo()), 2, 1);
  }
  // Tab 2.
  rbnoaction = Named(new QRadioButton(QStringLiteral("No Action")), "rbnoaction");
  rbdelete = Named(new QRadioButton(QStringLiteral("Delete Mail")), "rbdelete");
  rbforward = Named(new QRadioButton(QStringLiteral("Forward to Admin")), "rbforward");
  cballowmultiple = Named(new QCheckBox(QStringLiteral("Allow Multiple extra attachment for ZIP")), "cballowmultiple");
  {
    auto* l = new QVBoxLayout(TabSheet2);
    auto* action =
        Named(new QGroupBox(QStringLiteral("Action on Mails with Multiple Extension Attachment")), "lblaction");
    auto* al = new QHBoxLayout(action);
    for (QRadioButton* r : {rbnoaction, rbdelete, rbforward}) al->addWidget(r);
    l->addWidget(action);
    l->addWidget(cballowmultiple);
    l->addWidget(box(extensions()), 1);
  }
  // Tab 3.
  cbarchivemails = Named(new QCheckBox(QStringLiteral(" Archive eMails")), "cbarchivemails");
  lblmailadir = Named(new QLabel(QStringLiteral("eMail Archive Directory")), "lblmailadir");
  edmaildir = Named(new QLineEdit, "edmaildir");
  Button1 = MakeButton("Button1", "- - -");
  cbarchiveatt = Named(new QCheckBox(QStringLiteral("Archive Attachments")), "cbarchiveatt");
  lblattadir = Named(new QLabel(QStringLiteral("Attachments Archive Directory")), "lblattadir");
  edattdir = Named(new QLineEdit, "edattdir");
  Button2 = MakeButton("Button2", "- - -");
  {
    auto* l = new QGridLayout(TabSheet3);
    l->addWidget(cbarchivemails, 0, 0, 1, 3);
    l->addWidget(lblmailadir, 1, 0);
    l->addWidget(edmaildir, 1, 1);
    l->addWidget(Button1, 1, 2);
    l->addWidget(cbarchiveatt, 2, 0, 1, 3);
    l->addWidget(lblattadir, 3, 0);
    l->addWidget(edattdir, 3, 1);
    l->addWidget(Button2, 3, 2);
    l->addWidget(box(doNotArchive()), 4, 0, 1, 3);
  }
  // Tab 4.
  chbfilerights = Named(new QCheckBox(QStringLiteral("Enable Ivrel File Rights")), "chbfilerights");
  chbfilerights->setChecked(true);
  {
    auto* l = new QGridLayout(TabSheet4);
    l->addWidget(chbfilerights, 0, 0, 1, 2);
    for (int i = 0; i < 4; ++i) l->addWidget(box(rights[static_cast<std::size_t>(i)]), 1 + i / 2, i % 2);
  }

  PageControl1->addTab(TabSheet1, QStringLiteral("IE-Vulnerabilities I"));
  PageControl1->addTab(TabSheet2, QStringLiteral("IE-Vulnerabilities II"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Archival"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Ivrel File Rights"));
  btnsettodefalut = MakeButton("btnsettodefalut", "Set to Default");
  btnsettodefalut->setEnabled(false);
  btnsave = MakeButton("btnsave", "&Save");
  btnexit = MakeButton("btnexit", "E&xit");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnsettodefalut);
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);

  // Wiring.
  connect(cbdelhtml, &QCheckBox::toggled, this, [this](bool on) {
    setModified();
    changesstate(on);
  });
  connect(cbdfwcls, &QCheckBox::toggled, this, &Tfrmscanset::setModified);
  for (QRadioButton* r : {rbnoaction, rbdelete, rbforward}) {
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      // Switching from one radio button to another sends two signals, off for the old and on for
      // the new. Only the second is handled, so the state is set once and from the button now
      // chosen.
      if (!on) return;
      setModified();
      StateChangeVulII(r != rbnoaction);
    });
  }
  connect(cballowmultiple, &QCheckBox::toggled, this, &Tfrmscanset::setModified);
  connect(cbarchivemails, &QCheckBox::toggled, this, [this] {
    setModified();
    archiveMailsState();
  });
  connect(cbarchiveatt, &QCheckBox::toggled, this, [this] {
    setModified();
    archiveAttachmentsState();
  });
  connect(edmaildir, &QLineEdit::textChanged, this, &Tfrmscanset::setModified);
  connect(edattdir, &QLineEdit::textChanged, this, &Tfrmscanset::setModified);
  connect(Button1, &QPushButton::clicked, this, [this] { pickFolder(edmaildir); });
  connect(Button2, &QPushButton::clicked, this, [this] { pickFolder(edattdir); });
  // clicked, unlike toggled, is not sent by setChecked. Code that sets this box must therefore
  // call chbfilerightsClick itself, as singles and isfileright do.
  connect(chbfilerights, &QCheckBox::clicked, this, &Tfrmscanset::chbfilerightsClick);
  connect(btnsettodefalut, &QPushButton::clicked, this, &Tfrmscanset::btnsettodefalutClick);
  connect(PageControl1, &QTabWidget::currentChanged, this, &Tfrmscanset::PageControl1Change);
  connect(btnsave, &QPushButton::clicked, this, &Tfrmscanset::btnsaveClick);
  // Goes through close so that Exit meets closeEvent and its question about unsaved changes, just
  // like the window's close button.
  connect(btnexit, &QPushButton::clicked, this, [this] { close(); });

  // Returns an empty text when the picker is cancelled. pickFolder relies on that to leave the
  // edit as it was.
  chooseDirectory = [this](const QString& start) {
    Tfrmdir picker(ctx_, Tfrmdir::Variant::Console, this);
    picker.setDrive(start);
    picker.DirectoryListBox->setDirectory(start);
    picker.exec();
    return picker.ok() ? picker.DirectoryListBox->directory() : QString();
  };

  LoadScanSetTexts(this, ctx_);
  readdetails();
}

QString Tfrmscanset::message(const char* name) const {
  // FormTexts::of takes a non-const pointer, hence the cast in a method that only looks up a text.
  return FormTexts::of(const_cast<Tfrmscanset*>(this))->message(QString::fromLatin1(name));
}

void Tfrmscanset::warn(const char* name) { ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message(name)); }

// Fixes the common numbering used by listKey, showList, loadedLists_ and keepTheirs: 0 to 4 are
// the plain lists, 5 to 8 the file-rights lists. Any reordering has to be made in all of them
// together.
std::array<ListEdit*, 9> Tfrmscanset::allLists() {
  return {&lists[0], &lists[1], &lists[2], &lists[3], &lists[4], &rights[0], &rights[1], &rights[2], &rights[3]};
}

void Tfrmscanset::setModified() {
  // Without this guard, filling the widgets from the stored settings would count as an edit and
  // enable Save.
  if (loading_) return;
  modified_ = true;
  btnsave->setEnabled(true);
}

// Keeps a second flag for the rights lists, because handOver applies the file rights only if one
// of them changed. The flag itself is not held back by loading_; readdetails clears it at its end.
void Tfrmscanset::setRightsModified() {
  setModified();
  rightsChanged_ = true;
}

// Shows the stored values first and derives the enabled states from them afterwards. loading_
// stays set until both are done, and the modified flags are cleared last, so the dialog starts out
// unchanged.
void Tfrmscanset::readdetails() {
  loading_ = true;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    lists[i].setItems(CommaTextItems(FromStored(ReadText(*kLists[i].key, reader))));
  }
  for (std::size_t i = 0; i < rights.size(); ++i) {
    CommaTextToListBox(FromStored(ReadText(*kRights[i].key, reader)), rights[i].list);
  }

  for (const Single& value : singles()) {
    if (value.key != &keys::win_ini::kIvrelFileRights) value.show(reader);  // isfileright's, below
  }
  archiveMailsState();
  archiveAttachmentsState();

  // Has to follow archiveMailsState, which enables the folder controls whenever the archive box is
  // ticked and would undo this rule.
  partnerRule(reader);
  for (ListEdit* part : allLists()) {
    part->add->setEnabled(false);
    part->del->setEnabled(false);
    part->refreshRemoveAll();
  }
  rightsAvailable_ = isfileright();
  changesstate(cbdelhtml->isChecked());
  StateChangeVulII(!rbnoaction->isChecked());
  loading_ = false;
  modified_ = false;
  rightsChanged_ = false;
  btnsave->setEnabled(false);
  doNotArchive().add->setEnabled(false);
  doNotArchive().del->setEnabled(false);
  // Taken after the lists and boxes are filled, since the baseline includes the text as the dialog
  // shows it. Taken earlier, it would make untouched values look edited at the next save.
  remember(reader);
}

void Tfrmscanset::partnerRule(const SettingReader& reader) {
  // Tests only the first character: rfind with start position 0 finds "5" there or nowhere. "52"
  // locks the mail archive controls, "15" and an empty value do not. The controls are only
  // disabled; their values stay and are written by a save like the others.
  if (ReadText(keys::win_ini::kParceloxforwhat, reader).rfind('5', 0) != 0) return;
  for (QWidget* w : std::initializer_list<QWidget*>{cbarchivemails, lblmailadir, edmaildir, Button1}) {
    w->setEnabled(false);
  }
}

// Describes each single value by its key, a function giving its current text and one that shows
// the stored value. The order must be the same on each call, because remember and keepTheirs match
// the entries by index with loadedSingles_. The lambdas hold the key by reference, so a key passed
// to the helpers must outlive the returned entries.
std::vector<Tfrmscanset::Single> Tfrmscanset::singles() {
  const auto box = [](const SettingKey& key, QCheckBox* b) {
    return Single{&key, [b] { return OnText(b->isChecked()); },
                  [&key, b](const SettingReader& reader) { b->setChecked(ReadOn(key, reader)); }};
  };
  const auto folder = [](const SettingKey& key, QLineEdit* e) {
    // Trimmed in the same way as when saved, so blanks typed around a path do not count as a
    // change.
    return Single{&key, [e] { return e->text().trimmed(); },
                  [&key, e](const SettingReader& reader) { e->setText(FromStored(ReadText(key, reader))); }};
  };
  return {
      box(general::kDeleteHTMLWithScripts, cbdelhtml),
      box(general::kDeleteFilesWithCLSIDExtension, cbdfwcls),
      {&general::kActionOnMailsWithMultipleExtensionAtt,
       [this] {
         return QString::fromLatin1(rbnoaction->isChecked() ? "0" : rbdelete->isChecked() ? "1" : "2");
       },
       [this](const SettingReader& reader) {
         // The engine: "" or "0" no action, "1" delete, anything else forward.
         const std::string action = ReadText(general::kActionOnMailsWithMultipleExtensionAtt, reader);
         (action.empty() || action == "0" ? rbnoaction : action == "1" ? rbdelete : rbforward)->setChecked(true);
       }},
      box(general::kAllowMultipleExtensionAttForZip, cballowmultiple),
      box(general::kMessageBackup, cbarchivemails),
      box(general::kAttachmentBackup, cbarchiveatt),
      folder(general::kMessageBackupPath, edmaildir),
      folder(general::kAttachmentBackupPath, edattdir),
      // Written by the hand-over to the guard, not with the others.
      {&keys::win_ini::kIvrelFileRights, [this] { return OnText(chbfilerights->isChecked()); },
       [this](const SettingReader& reader) {
         chbfilerights->setChecked(ReadOn(keys::win_ini::kIvrelFileRights, reader));
         chbfilerightsClick();
       }},
  };
}

const SettingKey& Tfrmscanset::listKey(std::size_t i) {
  // Index 6, for example, lies past the five plain lists and gives kRights[1].
  return i < std::size(kLists) ? *kLists[i].key : *kRights[i - std::size(kLists)].key;
}

// The plain lists and the rights lists are split by different helpers, so the text must go through
// the one that belongs to its index. Remove All is refreshed afterwards because the number of
// entries may have changed.
void Tfrmscanset::showList(std::size_t i, const QString& text) {
  ListEdit& part = *allLists()[i];
  if (i < std::size(kLists)) {
    part.setItems(CommaTextItems(text));
  } else {
    CommaTextToListBox(text, part.list);  // paths may hold blanks
  }
  part.refreshRemoveAll();
}

// Stores two forms of each value: the raw setting, to notice that another console wrote it, and
// the shown text, to notice that this user edited it. One form would not do, as reading and
// showing can normalise a value without anyone having changed it.
void Tfrmscanset::remember(const SettingReader& reader) {
  const std::array<ListEdit*, 9> parts = allLists();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    loadedLists_[i] = {ReadSetting(listKey(i), reader), JoinedTrimmed(parts[i]->list)};
  }
  loadedSingles_.clear();
  for (const Single& value : singles()) loadedSingles_.push_back({ReadSetting(*value.key, reader), value.shown()});
}

// Works in three passes: decide the new text of each list, check the pairs, then show the result.
// It returns false, with a reason noted, if the combined lists cannot be saved. The caller must
// hold the save lock, or a setting could change again between this comparison and the writes.
bool Tfrmscanset::keepTheirs(const SettingReader& reader) {
  // Every list is weighed before anything shows, so that a refused save
  // leaves the dialog as the administrator left it.
  const std::array<ListEdit*, 9> parts = allLists();
  std::array<std::optional<QString>, 9> shown;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const SettingKey& key = listKey(i);
    const LoadedValue<std::string, QString>& was = loadedLists_[i];
    const std::optional<std::string> now = ReadSetting(key, reader);
    const QString ours = JoinedTrimmed(parts[i]->list);
    if (TheirsSince(was, ours, now)) {
      shown[i] = FromStored(*now);
    } else if (now && now != was.stored && ours != was.shown) {
      const auto items = [i](const QString& text) {
        return i < std::size(kLists) ? CommaTextItems(text) : CommaParts(text);
      };
      const QString merged =
          MergeList(items(was.shown), items(ours), items(FromStored(*now)), SameIgnoringCase).join(u',');
      // The limit counts UTF-8 bytes, not characters, so "ä" takes two. A max of 0 or less means
      // that no limit is checked here. RefuseOverLimit guards only what is typed; a merge can grow
      // past the limit without any single Add doing so.
      if (key.max > 0 && merged.toUtf8().size() > key.max) {
        NoteWriteFailureText(std::string(key.name) +
                             ": with the entries another console saved, the list would be longer than its readers "
                             "take");
        return false;
      }
      shown[i] = merged;
    }
  }
  // An entry may stand on one list of a file-rights pair only, as Add
  // keeps it; what another console saved on one list and this dialog on
  // its partner could put it on both.
  constexpr std::size_t kFirstRight = std::size(kLists);
  // Steps through the pairs 5 and 6, then 7 and 8.
  for (std::size_t i = kFirstRight; i < parts.size(); i += 2) {
    // If neither list takes on a new text, the pair is still as Add left it and needs no check.
    if (!shown[i] && !shown[i + 1]) continue;
    const auto entries = [&](std::size_t at) {
      // Looks at the text the list is about to have, or at its present content if it stays as it
      // is. A clash between a merged list and an untouched partner is found this way too.
      return CommaParts(shown[at] ? *shown[at] : JoinedTrimmed(parts[at]->list));
    };
    const QStringList partner = entries(i + 1);
    for (const QString& entry : entries(i)) {
      if (!partner.contains(entry, Qt::CaseInsensitive)) continue;
      NoteWriteFailureText(std::string(listKey(i).name) + " and " + listKey(i + 1).name +
                           ": with the entries another console saved, " + entry.toStdString() +
                           " would stand on both lists");
      return false;
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // From here on nothing can refuse, so the widgets may change.
    if (shown[i]) showList(i, *shown[i]);
  }
  const std::vector<Single> values = singles();
  for (std::size_t i = 0; i < values.size() && i < loadedSingles_.size(); ++i) {
    // Single values are not merged. Where TheirsSince does not favour the stored value, the one in
    // this dialog stays and the save overwrites the other. The size check on loadedSingles_ keeps
    // the index within the baseline.
    if (TheirsSince(loadedSingles_[i], values[i].shown(), ReadSetting(*values[i].key, reader))) values[i].show(reader);
  }
  partnerRule(reader);  // the archive box's own rule may have enabled them
  return true;
}

// Sets the file-rights box from its setting and reports whether the guard's program can be found.
// If not, the tab and its default button are hidden, but the lists keep their loaded content and a
// save still writes them.
bool Tfrmscanset::isfileright() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  chbfilerights->setChecked(ReadOn(keys::win_ini::kIvrelFileRights, reader));
  chbfilerightsClick();
  // The guard's program: the directory's value with "Ivrelmx.exe" appended
  // as it stands, looked up by the program-name rule.
  const std::string dir = ReadText(keys::win_ini::kIvrelInstallDirectory, reader);
  bool available = false;
  if (!dir.empty()) {
    const std::string path = dir + "Ivrelmx.exe";
    // A stored "/opt/guard/" is looked up as "Ivrelmx.exe" in "/opt/guard/". Without the final
    // slash the same value would mean "guardIvrelmx.exe" in "/opt/". A value with no slash at all
    // counts as not available.
    const std::size_t slash = path.rfind('/');
    available = slash != std::string::npos && !find_program(path.substr(0, slash + 1), path.substr(slash + 1)).empty();
  }
  if (!available) {
    // Hiding the tab instead of removing it keeps the page and its index. The groups are disabled
    // after chbfilerightsClick, which may just have enabled them.
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet4), false);
    for (const ListEdit& part : rights) part.setGroupEnabled(false);
    btnsettodefalut->setVisible(false);
  }
  return available;
}

void Tfrmscanset::changesstate(bool on) { scriptTags().setGroupEnabled(on); }

// The extension list and the ZIP box only matter when something is done with such mails, so both
// are off while No Action is chosen.
void Tfrmscanset::StateChangeVulII(bool on) {
  cballowmultiple->setEnabled(on);
  extensions().setGroupEnabled(on);
}

void Tfrmscanset::archiveMailsState() {
  const bool on = cbarchivemails->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblmailadir, edmaildir, Button1}) w->setEnabled(on);
}

void Tfrmscanset::archiveAttachmentsState() {
  const bool on = cbarchiveatt->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblattadir, edattdir, Button2}) w->setEnabled(on);
  doNotArchive().setGroupEnabled(on);
  // Delete comes on with the list, selected item or not.
  doNotArchive().del->setEnabled(on);
}

QString Tfrmscanset::getcommatext(const QListWidget* list) const { return ListBoxToCommaText(list); }

// Rejects by emptying the text; the caller has to treat an empty result as a refusal. A comma
// cannot be kept because the lists are stored as comma-separated text, and a hyphen is refused as
// well: "C:\A-B\*" comes back empty.
void Tfrmscanset::checkdomainname(QString& entry) {
  if (entry.contains(u',') || entry.contains(u'-')) entry.clear();
}

// Only replaces what the lists show. Nothing is stored until Save, and the rights flag set first
// makes that save apply the new lists.
void Tfrmscanset::btnsettodefalutClick() {
  setRightsModified();
  for (std::size_t i = 0; i < rights.size(); ++i) {
    CommaTextToListBox(QString::fromLatin1(kDefaultFileRights[i]), rights[i].list);
    rights[i].refreshRemoveAll();
  }
}

void Tfrmscanset::chbfilerightsClick() {
  setModified();
  const bool on = chbfilerights->isChecked();
  // The button acts on the rights lists alone, so it needs both the box ticked and their tab in
  // front. PageControl1Change applies the same rule when the tab changes.
  btnsettodefalut->setEnabled(on && PageControl1->currentWidget() == TabSheet4);
  for (const ListEdit& part : rights) part.setGroupEnabled(on);
}

void Tfrmscanset::PageControl1Change(int index) {
  btnsettodefalut->setEnabled(PageControl1->widget(index) == TabSheet4 && chbfilerights->isChecked());
}

void Tfrmscanset::pickFolder(QLineEdit* edit) {
  const QString typed = edit->text().trimmed();
  // An edit that is blank or names a missing folder starts the picker in the application's
  // directory.
  const QString start = isDirectory(typed) ? typed : ctx_.appDir;
  const QString chosen = chooseDirectory(start);
  if (!chosen.isEmpty()) edit->setText(chosen);
}

bool Tfrmscanset::foldersExist() {
  for (const auto& [box, edit] : {std::pair{cbarchivemails, edmaildir}, std::pair{cbarchiveatt, edattdir}}) {
    // A folder is checked only while its archive box is ticked; a stale path under an unticked box
    // does not block a save. The first missing folder ends the check, with its tab in front and
    // the focus in its edit.
    if (!box->isChecked() || isDirectory(edit->text().trimmed())) continue;
    ShowBmpMessage(ctx_, 1, ctx_.captions.information, message("MsgFoldernotfound"));
    PageControl1->setCurrentWidget(TabSheet3);
    edit->setFocus();
    return false;
  }
  return true;
}

// Returns true only after a completed save. The flags are cleared after savedetails and not
// before, because handOver still reads rightsChanged_.
bool Tfrmscanset::btnsaveClick() {
  if (!foldersExist()) return false;
  btnsave->setEnabled(false);
  if (!savedetails()) {
    btnsave->setEnabled(true);
    return false;
  }
  modified_ = false;
  rightsChanged_ = false;
  return true;
}

bool Tfrmscanset::savedetails() {
  const auto failed = [this] {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return false;
  };
  // No other console's save comes between the re-read and the writes;
  // taken before any writer's lock.
  const SettingsSaveLock lock;
  if (!lock.held()) return failed();
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  // Runs before the writer is made, so a refused merge leaves the stored settings untouched.
  if (!keepTheirs(reader)) return failed();
  const SettingWriter writer = files.Writer();
  // Any save from this dialog switches this setting on; no control stands for it.
  bool ok = WriteOn(general::kFilteron, writer, true);
  const auto list = [&](const ListDesign& d, const ListEdit& part) {
    // The write stands to the left of "&& ok" on purpose. The other way round, one failure would
    // skip the remaining writes; like this each is tried and ok still remembers the failure.
    ok = WriteText(*d.key, writer, ToStored(JoinedTrimmed(part.list))) && ok;
  };
  for (std::size_t i : {2U, 1U, 0U, 3U, 4U}) list(kLists[i], lists[i]);
  for (std::size_t i = 0; i < rights.size(); ++i) list(kRights[i], rights[i]);
  // The file-rights switch is missing from these writes because handOver records it through
  // InstallFileRightsDriver.
  ok = WriteOn(general::kDeleteHTMLWithScripts, writer, cbdelhtml->isChecked()) && ok;
  ok = WriteOn(general::kDeleteFilesWithCLSIDExtension, writer, cbdfwcls->isChecked()) && ok;
  ok = WriteText(general::kActionOnMailsWithMultipleExtensionAtt, writer,
                 rbnoaction->isChecked() ? "0"
                 : rbdelete->isChecked() ? "1"
                                         : "2") &&
       ok;
  ok = WriteOn(general::kAllowMultipleExtensionAttForZip, writer, cballowmultiple->isChecked()) && ok;
  ok = WriteOn(general::kMessageBackup, writer, cbarchivemails->isChecked()) && ok;
  ok = WriteOn(general::kAttachmentBackup, writer, cbarchiveatt->isChecked()) && ok;
  ok = WriteText(general::kMessageBackupPath, writer, ToStored(edmaildir->text().trimmed())) && ok;
  ok = WriteText(general::kAttachmentBackupPath, writer, ToStored(edattdir->text().trimmed())) && ok;
  // Values already written are not rolled back. The hand-over and the new baseline are skipped,
  // and the caller keeps the dialog modified so that the save can be repeated.
  if (!ok) return failed();
  handOver();
  // The dialog stays open after Save, so a second save needs a baseline taken from this one.
  remember(reader);
  return true;
}

// Runs once the other settings are written. Problems here are shown to the user but do not turn
// the save into a failed one, since savedetails goes on to return true.
void Tfrmscanset::handOver() {
  const bool on = chbfilerights->isChecked();
  bool recorded = true;
  // The driver is notified only if the install call returned true, and a non-zero answer brings
  // the warning. Whether the switch was recorded comes back separately and is checked next; if it
  // was not, the rights are not applied.
  if (InstallFileRightsDriver(on, &recorded) && NotifyFileRightsDriver(on ? 1 : 0) != 0) warn("Msgunabletoloaddriver");
  if (!recorded) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return;
  }
  // Ticking the box alone does not set rightsChanged_, so the rights are applied here only after a
  // list edit or Set to Default. The host's flag is set before the attempt and stays set if
  // applying fails.
  if (on && rightsChanged_) {
    host_.setFileRightsChanged(true);
    if (ApplyFileRights(ctx_.appDir) != 0) warn("Msgunabletoloaddriver");
  }
}

void Tfrmscanset::closeEvent(QCloseEvent* event) {
  // The question comes only with unsaved changes. Any answer but Yes closes the dialog and drops
  // them, while a Yes that cannot be carried out keeps it open.
  if (modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("msgdoyouwanttosave")) == u"Yes") {
    if (!foldersExist()) {
      event->ignore();
      return;
    }
    btnsave->setEnabled(false);
    if (!savedetails()) {
      // Said in the save's box; the dialog stays open with its changes.
      btnsave->setEnabled(true);
      event->ignore();
      return;
    }
  }
  modified_ = false;
  rightsChanged_ = false;
  event->accept();
  // Ends the exec loop in ShowScanset. The result is Rejected even after a save, so it does not
  // tell a caller whether anything was stored.
  done(QDialog::Rejected);
}

void Tfrmscanset::keyPressEvent(QKeyEvent* event) {
  // Enter belongs to the edits; it never closes the dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The dialog lives for one showing only, so each opening reads the settings afresh and starts with
// a new baseline.
void ShowScanset(PageHost& host, QWidget* parent) {
  Tfrmscanset dialog(host, parent);
  dialog.exec();
}

}  // namespace px
