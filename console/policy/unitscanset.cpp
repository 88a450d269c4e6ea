/*
 * Runs the "Advanced" dialog, with tabs for script and extension checks, archiving and file
 * rights. Five lists in lists share the plain handlers; the four in rights form pairs of a ban and
 * its exceptions and have handlers of their own, which take an index. The constructor builds and
 * wires the controls before readdetails fills them, with loading_ keeping the signals of that step
 * from counting as edits. Saving runs from foldersExist through savedetails to handOver, which
 * passes the file rights on to the driver after the settings have been written. closeEvent offers
 * the same save when changes are pending.
 */
#include "console/policy/unitscanset.h"

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "console/policy/policywidgets.h"
#include "console/shell/consolepage.h"
#include "console/shell/unitlanguage.h"
#include "desktop/common/general.h"
#include "desktop/common/localpath.h"
#include "desktop/common/unitdir.h"
#include "desktop/common/unitmes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utility/settingcatalogue.h"

namespace px {

// Comma texts in the order of rights; btnsettodefalutClick puts text i into rights[i]. Index 2 is
// the ban on creating files and index 3 its exceptions, so a change of order would turn one into
// the other.
const char* const kDefaultFileRights[4] = {
    "",
    "",
    "*.eml,*.nws,*.rar,*.scr,*.bat,*.pif,%Win%\\*,%Sd%\\Autoexec.bat,%Sd%\\Config.sys,*.exe,*.com,*.dll,*.ocx",
    "%Win%\\Temp\\*,%Tmp%\\*,%Spool%\\*,%Win%\\*.SWP,%Sys%\\Ivk_Setup\\*,%Win%\\*.IDX,%Win%\\Sysvol\\*",
};

namespace {

namespace general = keys::general;

// An edit that turns typed letters into capitals.
void upperCaseEdit(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    // setText below emits textChanged again. The second pass finds the text already in capitals
    // and stops here.
    if (upper == text) return;
    // setText moves the cursor to the end, so its place is kept and put back. Otherwise typing in
    // the middle of a word would jump.
    const int at = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(at);
  });
}

bool isDirectory(const QString& path) {
  // An empty path is answered with false before it is converted and looked up.
  return !path.isEmpty() && directory_exists(toLocalPath(path));
}

}  // namespace

Tfrmscanset::Tfrmscanset(PageHost& host, QWidget* parent)
    : QDialog(parent), host_(host), ctx_(host.context()) {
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

  // Names and captions of one group of controls, with the setting behind it. removeAll may be
  // null: the list of attachment types that are not archived has no such button.
  struct Design {
    const char* label;
    const char* labelCaption;
    const char* edit;
    const char* list;
    const char* add;
    const char* del;
    const char* removeAll;
    const SettingKey* key;
  };
  static const Design kLists[] = {
      {"lblScripttags", "Script Tags", "edstags", "lststags", "btnsagadd", "btnstagdel", "btnstagdelall",
       &general::kScriptTags},
      {"lblscheck", "Script Check and Content Disabled for Mails From", "edscheck", "lstscheck", "btnscheckadd",
       "btnscheckdel", "btnscheckdelall", &general::kScriptCheckDisabledForMailsFrom},
      {"lblscriptto", "Script Check and Content Disabled for Mails having To: As", "edscriptto", "lstscriptto",
       "Btnscripttoadd", "btnscripttoDelete", "btnscripttodelall", &general::kScriptCheckDisabledForMailsTo},
      {"lblmexten", "Allow multiple extension attachment for Extensions", "edmexten", "lstmexten", "btnmextenadd",
       "btnmextendel", "btnmextendelall", &general::kAllowMultipleExtensionAttForExtensions},
      {"lbldonnotsave", "Do not Archive attachments of type", "eddonotsave", "lstdonnotsave", "btndonotsaveadd",
       "btndonotsavedel", nullptr, &general::kDoNotSaveAttachmentsOfType},
  };
  // The order makes the pairs: each ban is followed by its exceptions, which the partner index
  // below relies on.
  static const Design kRights[] = {
      {"lbldonnotallowmody", "Do not allow remote users to modify the following local files", "eddnamody",
       "lstdnamody", "btndnamodyadd", "btndnamodydel", "btndnamodyaddall", &general::kDoNotAllowModificationoffiles},
      {"lblmodyallow", "Motification Allowed for following Files", "edmodyallow", "lstmodyallow", "btnmodyallowadd",
       "btnmodyallowdel", "btnmodyallowdelall", &general::kDoNotAllowModificationoffilesExclusion},
      {"lbldnallowcreate", "Do not allow remote user to create and modity the following file's", "eddnallowcreate",
       "lstdnallowcreate", "btndnallowcreateadd", "btndnallowcreatedel", "btndnallowcreatedelall",
       &general::kDoNotAllowCreationAndModificationoffiles},
      {"lblcreateallow", "Creation Allowed for following Files", "edcreateallow", "lstcreateallow",
       "btncreateallowadd", "btncreateallowdel", "btncreateallowdelall",
       &general::kDoNotAllowCreationAndModificationoffilesExclusion},
  };
  const auto make = [](const Design& d, ListPart& part) {
    part.label = Named(new QLabel(QString::fromLatin1(d.labelCaption)), d.label);
    part.edit = Named(new QLineEdit, d.edit);
    part.list = MakeSortedListBox(d.list);
    part.add = MakeButton(d.add, "Add");
    part.del = MakeButton(d.del, "Delete");
    // Without a name no button is made, so code that runs over the lists has to test removeAll for
    // null.
    if (d.removeAll != nullptr) part.removeAll = MakeButton(d.removeAll, "Remove All");
    part.key = d.key;
  };
  // A list's group of controls.
  const auto box = [](ListPart& part) {
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->addWidget(part.label, 0, 0, 1, 2);
    g->addWidget(part.edit, 1, 0);
    g->addWidget(part.add, 1, 1);
    g->addWidget(part.list, 2, 0, 3, 1);
    g->addWidget(part.del, 2, 1);
    if (part.removeAll != nullptr) g->addWidget(part.removeAll, 3, 1);
    // The list covers rows 2 to 4. Giving spare height to row 4 keeps Delete and Remove All close
    // to the top.
    g->setRowStretch(4, 1);
    return w;
  };
  for (std::size_t i = 0; i < lists.size(); ++i) make(kLists[i], lists[i]);
  for (std::size_t i = 0; i < rights.size(); ++i) {
    make(kRights[i], rights[i]);
    // Flipping the lowest bit pairs neighbours: 0 with 1, and 2 with 3.
    rights[i].partner = static_cast<int>(i ^ 1U);
  }
  upperCaseEdit(scriptTags().edit);
  upperCaseEdit(extensions().edit);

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
    auto* action = Named(new QGroupBox(QStringLiteral("Action on Mails with Multiple Extension Attachment")),
                         "lblaction");
    auto* al = new QHBoxLayout(action);
    // The layout makes the group box the parent of the three buttons, and radio buttons with the
    // same parent exclude one another.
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
    // Index 0 lands in row 1, column 0, and index 3 in row 2, column 1, so a ban and its
    // exceptions stand side by side.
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
  for (ListPart& part : lists) {
    // The handlers copy this pointer, which stays valid after the loop because it names an element
    // of the member lists.
    ListPart* p = &part;
    const bool archive = p == &doNotArchive();
    connect(p->edit, &QLineEdit::textChanged, this, [p, archive] {
      // For the archive list blanks alone do not enable Add. For the others they do, and addClick
      // then refuses the trimmed entry.
      p->add->setEnabled(archive ? !p->edit->text().trimmed().isEmpty() : !p->edit->text().isEmpty());
    });
    connect(p->edit, &QLineEdit::returnPressed, this, [this, p] {
      // Enter on a blank edit does nothing, whereas the Add button would bring the warning from
      // addClick.
      if (!p->edit->text().trimmed().isEmpty()) addClick(*p);
    });
    connect(p->add, &QPushButton::clicked, this, [this, p] { addClick(*p); });
    connect(p->list, &QListWidget::itemClicked, this, [p] { p->del->setEnabled(true); });
    connect(p->del, &QPushButton::clicked, this, [this, p] { deleteClick(*p); });
    if (p->removeAll != nullptr) connect(p->removeAll, &QPushButton::clicked, this, [this, p] { removeAllClick(*p); });
  }
  // The rights handlers get the index instead of the part, because addRightClick also has to find
  // the partner list.
  for (int i = 0; i < 4; ++i) {
    ListPart* p = &rights[static_cast<std::size_t>(i)];
    connect(p->edit, &QLineEdit::textChanged, this, [p] { p->add->setEnabled(!p->edit->text().isEmpty()); });
    connect(p->edit, &QLineEdit::returnPressed, this, [this, p, i] {
      if (!p->edit->text().trimmed().isEmpty()) addRightClick(i);
    });
    connect(p->add, &QPushButton::clicked, this, [this, i] { addRightClick(i); });
    connect(p->list, &QListWidget::itemClicked, this, [p] { p->del->setEnabled(true); });
    connect(p->del, &QPushButton::clicked, this, [this, i] { deleteRightClick(i); });
    connect(p->removeAll, &QPushButton::clicked, this, [this, i] { removeAllRightsClick(i); });
  }
  // toggled also fires when readdetails sets the box. setModified ignores that while loading_ is
  // set, but the dependent controls are still brought up to date.
  connect(cbdelhtml, &QCheckBox::toggled, this, [this](bool on) {
    setModified();
    changesstate(on);
  });
  connect(cbdfwcls, &QCheckBox::toggled, this, &Tfrmscanset::setModified);
  for (QRadioButton* r : {rbnoaction, rbdelete, rbforward}) {
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      // Changing the choice makes two buttons emit toggled, the old one with false and the new one
      // with true. One of them is enough.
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
  // clicked does not come from setChecked, so isfileright has to call this handler itself after it
  // sets the box.
  connect(chbfilerights, &QCheckBox::clicked, this, &Tfrmscanset::chbfilerightsClick);
  connect(btnsettodefalut, &QPushButton::clicked, this, &Tfrmscanset::btnsettodefalutClick);
  connect(PageControl1, &QTabWidget::currentChanged, this, &Tfrmscanset::PageControl1Change);
  connect(btnsave, &QPushButton::clicked, this, &Tfrmscanset::btnsaveClick);
  connect(btnexit, &QPushButton::clicked, this, [this] { close(); });

  // Held in a member so that pickFolder can call it. A cancelled dialog returns an empty string,
  // which pickFolder takes as "keep the text".
  chooseDirectory = [this](const QString& start) {
    Tfrmdir picker(ctx_, Tfrmdir::Variant::Console, this);
    picker.setDrive(start);
    picker.DirectoryListBox->setDirectory(start);
    picker.exec();
    return picker.ok() ? picker.DirectoryListBox->directory() : QString();
  };

  LoadScanSetTexts(this, ctx_);
  // Comes after the wiring, because setting the boxes relies on the handlers connected above.
  readdetails();
}

QString Tfrmscanset::message(const char* name) const {
  // The cast is needed because message() is const while FormTexts::of is given a non-const form.
  return FormTexts::of(const_cast<Tfrmscanset*>(this))->message(QString::fromLatin1(name));
}

void Tfrmscanset::warn(const char* name) { ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message(name)); }

// While loading_ is set the call does nothing, so signals raised by readdetails neither set the
// mark nor enable Save.
void Tfrmscanset::setModified() {
  if (loading_) return;
  modified_ = true;
  btnsave->setEnabled(true);
}

// Used where a rights list changes. The extra flag makes handOver apply the lists again, which it
// skips for other edits.
void Tfrmscanset::setRightsModified() {
  setModified();
  rightsChanged_ = true;
}

// Fills the dialog from the settings in a fixed order: values first, then the state of the
// buttons, then the flags. The later steps correct the earlier ones, so moving them would leave
// controls enabled that should be off.
void Tfrmscanset::readdetails() {
  loading_ = true;
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  for (ListPart& part : lists) {
    part.list->clear();
    for (const QString& item : CommaTextItems(FromStored(ReadText(*part.key, reader)))) {
      AddListBoxItem(part.list, item);
    }
  }
  for (ListPart& part : rights) CommaTextToListBox(FromStored(ReadText(*part.key, reader)), part.list);

  cbdelhtml->setChecked(ReadOn(general::kDeleteHTMLWithScripts, reader));
  cbdfwcls->setChecked(ReadOn(general::kDeleteFilesWithCLSIDExtension, reader));
  // The engine: "" or "0" no action, "1" delete, anything else forward.
  const std::string action = ReadText(general::kActionOnMailsWithMultipleExtensionAtt, reader);
  (action.empty() || action == "0" ? rbnoaction : action == "1" ? rbdelete : rbforward)->setChecked(true);
  cballowmultiple->setChecked(ReadOn(general::kAllowMultipleExtensionAttForZip, reader));
  cbarchivemails->setChecked(ReadOn(general::kMessageBackup, reader));
  cbarchiveatt->setChecked(ReadOn(general::kAttachmentBackup, reader));
  edmaildir->setText(FromStored(ReadText(general::kMessageBackupPath, reader)));
  edattdir->setText(FromStored(ReadText(general::kAttachmentBackupPath, reader)));
  // Called outright because toggled stays silent when a box already had the value that was read.
  archiveMailsState();
  archiveAttachmentsState();

  // True when the value starts with 5: "5" and "52" match, "15" does not. Mail archiving is then
  // locked. This has to follow archiveMailsState, which would enable the edit and its button again
  // for a ticked box.
  if (ReadText(keys::win_ini::kParceloxforwhat, reader).rfind('5', 0) == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{cbarchivemails, lblmailadir, edmaildir, Button1}) {
      w->setEnabled(false);
    }
  }
  for (ListPart& part : lists) {
    part.add->setEnabled(false);
    part.del->setEnabled(false);
    // Looks at the count alone. changesstate and StateChangeVulII further down disable the button
    // again where the option it belongs to is off.
    if (part.removeAll != nullptr) part.removeAll->setEnabled(part.list->count() > 0);
  }
  for (ListPart& part : rights) {
    part.add->setEnabled(false);
    part.del->setEnabled(false);
    part.removeAll->setEnabled(part.list->count() > 0);
  }
  // Needs the filled lists, since chbfilerightsClick sets the Remove All buttons from their
  // counts.
  rightsAvailable_ = isfileright();
  changesstate(cbdelhtml->isChecked());
  StateChangeVulII(!rbnoaction->isChecked());
  // The loading mark is lifted once the last control has been set. From here on a change counts as
  // an edit.
  loading_ = false;
  modified_ = false;
  rightsChanged_ = false;
  btnsave->setEnabled(false);
  doNotArchive().add->setEnabled(false);
  doNotArchive().del->setEnabled(false);
}

// Sets the file rights box from its setting and tells whether the guard's program can be found. If
// not, the tab and its controls are put out of reach, but the lists keep what was read and
// savedetails still writes them.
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
    // The joined text is split at its last slash. "/opt/x/" looks for Ivrelmx.exe in "/opt/x/",
    // while "/opt/x" looks for xIvrelmx.exe in "/opt/". Without a slash the program counts as
    // absent.
    const std::size_t slash = path.rfind('/');
    available = slash != std::string::npos &&
                !find_program(path.substr(0, slash + 1), path.substr(slash + 1)).empty();
  }
  if (!available) {
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet4), false);
    for (ListPart& part : rights) {
      for (QWidget* w : std::initializer_list<QWidget*>{part.label, part.edit, part.list, part.add, part.del,
                                                        part.removeAll}) {
        w->setEnabled(false);
      }
    }
    btnsettodefalut->setVisible(false);
  }
  return available;
}

// Switches the script tag group with the "Delete HTML with Scripts" box. Turning it on does not
// simply enable the buttons: each one also needs text, a selection or entries to work on.
void Tfrmscanset::changesstate(bool on) {
  ListPart& p = scriptTags();
  p.label->setEnabled(on);
  p.edit->setEnabled(on);
  p.list->setEnabled(on);
  if (on) {
    p.add->setEnabled(!p.edit->text().isEmpty());
    p.del->setEnabled(!p.list->selectedItems().isEmpty() && p.list->count() > 0);
    p.removeAll->setEnabled(p.list->count() > 0);
  } else {
    p.add->setEnabled(false);
    p.del->setEnabled(false);
    p.removeAll->setEnabled(false);
  }
}

// Switches the extension group; it is on for any action other than "No Action". Delete is only
// ever turned off here, and a click on an entry turns it on.
void Tfrmscanset::StateChangeVulII(bool on) {
  ListPart& p = extensions();
  cballowmultiple->setEnabled(on);
  p.label->setEnabled(on);
  p.edit->setEnabled(on);
  p.list->setEnabled(on);
  p.add->setEnabled(on && !p.edit->text().isEmpty());
  p.removeAll->setEnabled(on && p.list->count() > 0);
  if (!on) p.del->setEnabled(false);
}

void Tfrmscanset::archiveMailsState() {
  const bool on = cbarchivemails->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblmailadir, edmaildir, Button1}) w->setEnabled(on);
}

// Delete follows the box even when nothing is selected; deleteClick tests the selection itself.
void Tfrmscanset::archiveAttachmentsState() {
  const bool on = cbarchiveatt->isChecked();
  ListPart& p = doNotArchive();
  for (QWidget* w : std::initializer_list<QWidget*>{lblattadir, edattdir, Button2, p.label, p.edit, p.list, p.del}) {
    w->setEnabled(on);
  }
  p.add->setEnabled(on && !p.edit->text().trimmed().isEmpty());
}

QString Tfrmscanset::getcommatext(const QListWidget* list) const { return ListBoxToCommaText(list); }

// Despite its name it judges file entries. An entry with a comma or a hyphen is emptied, so
// "C:\my-file.txt" becomes "", and addRightClick reports that as invalid.
void Tfrmscanset::checkdomainname(QString& entry) {
  if (entry.contains(u',') || entry.contains(u'-')) entry.clear();
}

// Serves the five plain lists and tells them apart by address, so a part must be passed by
// reference and not as a copy.
void Tfrmscanset::addClick(ListPart& part) {
  const bool archive = &part == &doNotArchive();
  const bool addresses = &part == &scriptFrom() || &part == &scriptTo();
  const QString entry = part.edit->text().trimmed();
  // The two address lists also need an @. SurvivesCommaText is asked because the lists are kept as
  // comma text in the settings.
  if ((addresses && !part.edit->text().contains(u'@')) || entry.isEmpty() || !SurvivesCommaText(entry)) {
    warn("MsgInvalidentry");
    part.edit->setFocus();
    return;
  }
  if (ListHasText(part.list, entry)) {
    warn("msgalreadyexists");
    // The archive list drops a duplicate from its edit; the other lists leave it there to be
    // changed.
    if (archive) part.edit->clear();
    part.edit->setFocus();
    return;
  }
  AddListBoxItem(part.list, entry);
  setModified();
  part.edit->clear();
  part.add->setEnabled(false);
  if (part.removeAll != nullptr) part.removeAll->setEnabled(true);
  if (!archive) part.edit->setFocus();
}

// Without a selection nothing changes and no message appears; the focus still returns to the edit.
void Tfrmscanset::deleteClick(ListPart& part) {
  if (!part.list->selectedItems().isEmpty()) {
    DeleteSelectedListItems(part.list, part.del);
    setModified();
    if (part.removeAll != nullptr) part.removeAll->setEnabled(part.list->count() > 0);
  }
  part.edit->setFocus();
}

// Marks the dialog as modified even if the list was already empty. Text waiting in the edit is
// kept.
void Tfrmscanset::removeAllClick(ListPart& part) {
  part.list->clear();
  setModified();
  part.del->setEnabled(false);
  if (part.removeAll != nullptr) part.removeAll->setEnabled(false);
  part.edit->setFocus();
}

// Checks the entry in steps: comma and hyphen first, then the short path, then duplicates. An
// entry emptied by checkdomainname skips the path step and ends in the "invalid entry" warning.
void Tfrmscanset::addRightClick(int index) {
  ListPart& part = rights[static_cast<std::size_t>(index)];
  QString entry = part.edit->text().trimmed();
  checkdomainname(entry);
  // A tilde is taken as the mark of a short name such as "PROGRA~1", which is replaced by its long
  // form. That comes after the hyphen check, so a hyphen in the long path is not refused.
  if (entry.contains(u'~')) {
    entry = GetLongPath(entry);
    if (entry.isEmpty()) {
      ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("MsgFoldernotfound"));
      part.edit->setFocus();
      return;
    }
  }
  if (entry.isEmpty()) {
    warn("MsgInvalidentry");
    part.edit->setFocus();
    return;
  }
  // The partner is searched too, so the same text cannot be added to both a ban and its
  // exceptions. For index 2 that is list 3.
  if (ListHasText(rights[static_cast<std::size_t>(part.partner)].list, entry) || ListHasText(part.list, entry)) {
    warn("msgalreadyexists");
  } else {
    setRightsModified();
    AddListBoxItem(part.list, entry);
    part.edit->clear();
    part.add->setEnabled(false);
    part.removeAll->setEnabled(true);
  }
  part.edit->setFocus();
}

void Tfrmscanset::deleteRightClick(int index) {
  ListPart& part = rights[static_cast<std::size_t>(index)];
  if (!part.list->selectedItems().isEmpty()) {
    // Sets both marks, so the next save also applies the rights lists again.
    setRightsModified();
    DeleteSelectedListItems(part.list, part.del);
    part.removeAll->setEnabled(part.list->count() > 0);
  }
  part.edit->setFocus();
}

void Tfrmscanset::removeAllRightsClick(int index) {
  ListPart& part = rights[static_cast<std::size_t>(index)];
  setRightsModified();
  part.list->clear();
  part.del->setEnabled(false);
  part.removeAll->setEnabled(false);
  part.edit->setFocus();
}

// Changes the lists on screen; nothing is stored before Save. Marking the rights as changed makes
// that save apply them.
void Tfrmscanset::btnsettodefalutClick() {
  setRightsModified();
  for (std::size_t i = 0; i < rights.size(); ++i) {
    CommaTextToListBox(QString::fromLatin1(kDefaultFileRights[i]), rights[i].list);
    rights[i].removeAll->setEnabled(rights[i].list->count() > 0);
  }
}

void Tfrmscanset::chbfilerightsClick() {
  // setModified and not setRightsModified, because the lists are unchanged. handOver passes the
  // switch itself on with each save.
  setModified();
  const bool on = chbfilerights->isChecked();
  // The button belongs to the rights tab, so it also depends on the tab shown. PageControl1Change
  // repeats the test when the tab changes.
  btnsettodefalut->setEnabled(on && PageControl1->currentWidget() == TabSheet4);
  for (ListPart& part : rights) {
    part.label->setEnabled(on);
    part.edit->setEnabled(on);
    part.list->setEnabled(on);
    part.add->setEnabled(on && !part.edit->text().isEmpty());
    part.removeAll->setEnabled(on && part.list->count() > 0);
    if (!on) part.del->setEnabled(false);
  }
}

void Tfrmscanset::PageControl1Change(int index) {
  btnsettodefalut->setEnabled(PageControl1->widget(index) == TabSheet4 && chbfilerights->isChecked());
}

void Tfrmscanset::pickFolder(QLineEdit* edit) {
  const QString typed = edit->text().trimmed();
  // Starts at the typed folder if it exists, otherwise at the program's own directory.
  const QString start = isDirectory(typed) ? typed : ctx_.appDir;
  const QString chosen = chooseDirectory(start);
  if (!chosen.isEmpty()) edit->setText(chosen);
}

// An archive folder has to exist only while its box is ticked; with the box off, any text in the
// edit is accepted. The first missing folder ends the check.
bool Tfrmscanset::foldersExist() {
  for (const auto& [box, edit] : {std::pair{cbarchivemails, edmaildir}, std::pair{cbarchiveatt, edattdir}}) {
    if (!box->isChecked() || isDirectory(edit->text().trimmed())) continue;
    ShowBmpMessage(ctx_, 1, ctx_.captions.information, message("MsgFoldernotfound"));
    // The tab is brought up before the focus is set, so that the user sees the edit the message is
    // about.
    PageControl1->setCurrentWidget(TabSheet3);
    edit->setFocus();
    return false;
  }
  return true;
}

// On failure Save is enabled again and the flags stay set, so closing the dialog still asks. They
// are cleared after savedetails returns, because handOver reads rightsChanged_ during the call.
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
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingWriter writer = files.Writer();
  // Each successful or failed save starts by switching this setting on, whatever the dialog holds.
  bool ok = WriteOn(general::kFilteron, writer, true);
  // The write stands before "&& ok" here and below. Turned round, the first failure would skip the
  // writes that follow.
  const auto list = [&](ListPart& part, const QString& text) { ok = WriteText(*part.key, writer, ToStored(text)) && ok; };
  for (ListPart* p : {&scriptTo(), &scriptFrom(), &scriptTags(), &extensions(), &doNotArchive()}) {
    list(*p, JoinedTrimmed(p->list));
  }
  for (ListPart& part : rights) list(part, JoinedTrimmed(part.list));
  ok = WriteOn(general::kDeleteHTMLWithScripts, writer, cbdelhtml->isChecked()) && ok;
  ok = WriteOn(general::kDeleteFilesWithCLSIDExtension, writer, cbdfwcls->isChecked()) && ok;
  // Writes "0", "1" or "2". readdetails takes anything other than an empty value, "0" or "1" as
  // forward, so "2" comes back as the third button.
  ok = WriteText(general::kActionOnMailsWithMultipleExtensionAtt, writer,
                 rbnoaction->isChecked() ? "0" : rbdelete->isChecked() ? "1" : "2") &&
       ok;
  ok = WriteOn(general::kAllowMultipleExtensionAttForZip, writer, cballowmultiple->isChecked()) && ok;
  ok = WriteOn(general::kMessageBackup, writer, cbarchivemails->isChecked()) && ok;
  ok = WriteOn(general::kAttachmentBackup, writer, cbarchiveatt->isChecked()) && ok;
  ok = WriteText(general::kMessageBackupPath, writer, ToStored(edmaildir->text().trimmed())) && ok;
  ok = WriteText(general::kAttachmentBackupPath, writer, ToStored(edattdir->text().trimmed())) && ok;
  // One failed write is enough to end here. Values written before or after it stay stored, but the
  // driver is not told.
  if (!ok) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, QStringLiteral("The settings could not be saved."));
    return false;
  }
  handOver();
  return true;
}

// Runs after the settings have been stored. The driver is told 1 for on and 0 for off if
// InstallFileRightsDriver returned true, and an answer other than 0 brings the warning.
void Tfrmscanset::handOver() {
  const bool on = chbfilerights->isChecked();
  if (InstallFileRightsDriver(on) && NotifyFileRightsDriver(on ? 1 : 0) != 0) warn("Msgunabletoloaddriver");
  // The lists are applied if the rights are on and a list was changed since the last load or save.
  // Switching the box alone does not lead here.
  if (on && rightsChanged_) {
    host_.setFileRightsChanged(true);
    if (ApplyFileRights(ctx_.appDir) != 0) warn("Msgunabletoloaddriver");
  }
}

// Asks when there are unsaved changes; any answer other than "Yes" drops them. If an archive
// folder is missing, the event is ignored and the dialog stays open with its edits.
void Tfrmscanset::closeEvent(QCloseEvent* event) {
  if (modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("msgdoyouwanttosave")) == u"Yes") {
    if (!foldersExist()) {
      event->ignore();
      return;
    }
    btnsave->setEnabled(false);
    (void)savedetails();
  }
  // Cleared before the dialog ends, so a further close event would not ask again.
  modified_ = false;
  rightsChanged_ = false;
  event->accept();
  // The base class is not called, so done() is what hides the dialog and ends exec().
  done(QDialog::Rejected);
}

void Tfrmscanset::keyPressEvent(QKeyEvent* event) {
  // Enter belongs to the edits; it never closes the dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // QLineEdit passes Enter on to its dialog after returnPressed, and QDialog would then press a
    // default button. Accepting the event ends it here.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Blocks until the dialog is closed. It saves its own changes, so the caller gets no result.
void ShowScanset(PageHost& host, QWidget* parent) {
  Tfrmscanset dialog(host, parent);
  dialog.exec();
}

}  // namespace px
