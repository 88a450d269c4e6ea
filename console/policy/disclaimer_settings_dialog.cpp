// Tfrmconset: the disclaimer settings dialog.
#include "console/policy/disclaimer_settings_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/shell.h"
#include "desktop/common/show_message.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

namespace general = keys::general;

// Edits the list of recipients without a disclaimer, the inbound switch and one switch per local
// domain, all held in the widgets until a save. readdetails() fills the widgets and remember()
// records what was stored and shown; savedetails() then takes the save lock, lets keepTheirs()
// bring other consoles' changes into the widgets, writes from the widgets and records again. User
// edits go through setModified(), which enables Save and makes closing ask. Editing a domain's
// disclaimer file stands apart: it acts on disk at once and does not wait for a save.
const QString kEnabled = QStringLiteral("Enabled");
// The word in a row's second column is the switch's only state in the dialog: saving and comparing
// test it against kEnabled, so text that differs from it counts as off.
const QString kDisabled = QStringLiteral("Disabled");

}  // namespace

Tfrmconset::Tfrmconset(const DesktopContext& ctx, bool disclaimerOn, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmconset"));
  setWindowTitle(QStringLiteral("Advanced"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  cbincome = Named(new QCheckBox(QStringLiteral("Disclaimar for incoming Email")), "cbincome");
  lbldonotsend = Named(new QLabel(QStringLiteral("Do not send disclaimar for Mails to")), "lbldonotsend");
  eddonotsend = Named(new QLineEdit, "eddonotsend");
  lbdonotsend = MakeSortedListBox("lbdonotsend");
  btnadd = Named(new QPushButton(QStringLiteral("Add")), "btnadd");
  btndelete = Named(new QPushButton(QStringLiteral("Delete")), "btndelete");
  btnremoveall = Named(new QPushButton(QStringLiteral("Remove All")), "btnremoveall");
  LBLspdis = Named(new QLabel(QStringLiteral("Domain Specific Disclaimer")), "LBLspdis");
  LSTVdis = Named(new QTreeWidget, "LSTVdis");
  LSTVdis->setRootIsDecorated(false);
  LSTVdis->setSelectionBehavior(QAbstractItemView::SelectRows);
  LSTVdis->setHeaderLabels({QStringLiteral("Domain Name"), QStringLiteral("Disclaimer")});
  LSTVdis->header()->setSectionsClickable(true);
  LSTVdis->header()->setSortIndicatorShown(false);
  LSTVdis->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  POPenable = PopupMenu1->addAction(QStringLiteral("Enable"));
  POPenable->setObjectName(QStringLiteral("POPenable"));
  POPDisable = PopupMenu1->addAction(QStringLiteral("Disable"));
  POPDisable->setObjectName(QStringLiteral("POPDisable"));
  POPEditDisclaimer = PopupMenu1->addAction(QStringLiteral("Edit Disclaimer"));
  POPEditDisclaimer->setObjectName(QStringLiteral("POPEditDisclaimer"));
  btnsave = Named(new QPushButton(QStringLiteral("&Save")), "btnsave");
  btnexit = Named(new QPushButton(QStringLiteral("E&xit")), "btnexit");
  // Push buttons in a QDialog are auto-default, so Enter in the address field could press one of
  // them; keyPressEvent() closes the other way to that.
  for (QPushButton* b : {btnadd, btndelete, btnremoveall, btnsave, btnexit}) b->setAutoDefault(false);
  btnadd->setEnabled(false);
  btndelete->setEnabled(false);
  btnremoveall->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbincome);
  auto* g = new QGridLayout;
  g->addWidget(lbldonotsend, 0, 0, 1, 2);
  g->addWidget(eddonotsend, 1, 0);
  g->addWidget(btnadd, 1, 1);
  g->addWidget(lbdonotsend, 2, 0, 3, 1);
  g->addWidget(btndelete, 2, 1);
  g->addWidget(btnremoveall, 3, 1);
  layout->addLayout(g);
  layout->addWidget(LBLspdis);
  layout->addWidget(LSTVdis, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnsave);
  buttons->addWidget(btnexit);
  layout->addLayout(buttons);

  connect(cbincome, &QCheckBox::clicked, this, &Tfrmconset::setModified);
  // Blanks alone also enable Add, and btnaddClick() then reports them as invalid; Return on
  // blanks, handled below, does nothing.
  connect(eddonotsend, &QLineEdit::textChanged, this, [this] { btnadd->setEnabled(!eddonotsend->text().isEmpty()); });
  connect(eddonotsend, &QLineEdit::returnPressed, this, [this] {
    if (!eddonotsend->text().trimmed().isEmpty()) btnaddClick();
  });
  connect(btnadd, &QPushButton::clicked, this, &Tfrmconset::btnaddClick);
  connect(lbdonotsend, &QListWidget::itemClicked, this, [this] { btndelete->setEnabled(true); });
  connect(btndelete, &QPushButton::clicked, this, &Tfrmconset::btndeleteClick);
  connect(btnremoveall, &QPushButton::clicked, this, &Tfrmconset::btnremoveallClick);
  // The actions work on the current row, so they are greyed when there is none. The position comes
  // in viewport coordinates, hence the mapping through the viewport and not the tree itself.
  connect(LSTVdis, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const bool row = LSTVdis->currentItem() != nullptr;
    for (QAction* a : {POPenable, POPDisable, POPEditDisclaimer}) a->setEnabled(row);
    PopupMenu1->popup(LSTVdis->viewport()->mapToGlobal(at));
  });
  connect(POPenable, &QAction::triggered, this, [this] { setSelectedState(true); });
  connect(POPDisable, &QAction::triggered, this, [this] { setSelectedState(false); });
  connect(POPEditDisclaimer, &QAction::triggered, this, &Tfrmconset::POPEditDisclaimerClick);
  connect(LSTVdis->header(), &QHeaderView::sectionClicked, this, &Tfrmconset::columnClick);
  connect(btnsave, &QPushButton::clicked, this, &Tfrmconset::savedetails);
  connect(btnexit, &QPushButton::clicked, this, [this] { close(); });

  LoadConSetTexts(this, ctx_);
  readdetails();
  // Only the domain list follows the page's box; the recipients and the inbound switch stay
  // editable. Rows of a disabled list are still written at a save.
  LSTVdis->setEnabled(disclaimerOn);
  btnremoveall->setEnabled(lbdonotsend->count() > 0);
  modified_ = false;
  btnsave->setEnabled(false);
}

QString Tfrmconset::message(const char* name) const {
  return FormTexts::of(const_cast<Tfrmconset*>(this))->message(QString::fromLatin1(name));
}

void Tfrmconset::setModified() {
  modified_ = true;
  btnsave->setEnabled(true);
}

void Tfrmconset::readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  showRecipients(FromStored(ReadText(general::kDoNotSendDisclaimerForMailsTo, reader)));
  cbincome->setChecked(ReadOn(general::kDisclaimerForIncomingEmail, reader));
  LSTVdis->clear();
  const SettingKey& local = keys::smtp_domains::kLocalDomains;
  // The domains are the key names of the section, not the values: "example.com=#" gives the row
  // "example.com".
  for (const std::string& name : profile_keys(files.PathOf(local.file), local.section)) {
    const bool on = ReadOn(keys::domain::kDisclaimerEnabled, reader, SettingPlace{name});
    LSTVdis->addTopLevelItem(new QTreeWidgetItem({FromStored(name), on ? kEnabled : kDisabled}));
  }
  // Comes last because remember() takes the shown half of each pair from the widgets filled above.
  remember(reader);
}

// Used for loading and for merging, so it does not call setModified(). Clearing the list drops the
// selection, which is why Delete goes off until an item is clicked.
void Tfrmconset::showRecipients(const QString& text) {
  lbdonotsend->clear();
  for (const QString& item : CommaTextItems(text)) AddListBoxItem(lbdonotsend, item);
  btndelete->setEnabled(false);
  btnremoveall->setEnabled(lbdonotsend->count() > 0);
}

void Tfrmconset::remember(const SettingReader& reader) {
  recipients_ = {ReadSetting(general::kDoNotSendDisclaimerForMailsTo, reader), JoinedTrimmed(lbdonotsend)};
  incoming_ = {ReadSetting(general::kDisclaimerForIncomingEmail, reader), cbincome->isChecked()};
  domains_.clear();
  for (int i = 0; i < LSTVdis->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = LSTVdis->topLevelItem(i);
    domains_[row->text(0)] = {
        ReadSetting(keys::domain::kDisclaimerEnabled, reader, SettingPlace{ToStored(row->text(0))}),
        row->text(1) == kEnabled};
  }
}

// Changes the widgets only; savedetails() writes them afterwards. A recipients' list changed on
// one side follows that side, and one changed on both is merged if the key is still stored.
// Switches are not merged: one changed here stands. Domains are not listed again, so only rows
// already shown are checked.
void Tfrmconset::keepTheirs(const SettingReader& reader) {
  const std::optional<std::string> now = ReadSetting(general::kDoNotSendDisclaimerForMailsTo, reader);
  const QString ours = JoinedTrimmed(lbdonotsend);
  if (TheirsSince(recipients_, ours, now)) {
    showRecipients(FromStored(*now));
  } else if (now && now != recipients_.stored && ours != recipients_.shown) {
    // Example: loaded amy,bob; here bob was removed and dee added, giving amy,dee; the other
    // console stored amy,bob,cy. Their list with this dialog's removal and addition applied is
    // amy,cy,dee.
    showRecipients(MergeList(CommaTextItems(recipients_.shown), CommaTextItems(ours), CommaTextItems(FromStored(*now)),
                             SameIgnoringCase)
                       .join(u','));
  }
  if (TheirsSince(incoming_, cbincome->isChecked(), ReadSetting(general::kDisclaimerForIncomingEmail, reader))) {
    cbincome->setChecked(ReadOn(general::kDisclaimerForIncomingEmail, reader));
  }
  for (int i = 0; i < LSTVdis->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = LSTVdis->topLevelItem(i);
    const auto was = domains_.find(row->text(0));
    // Without a remembered pair there is nothing to compare with, so the row keeps the state it
    // shows.
    if (was == domains_.end()) continue;
    const std::string name = ToStored(row->text(0));
    const SettingPlace place{name};
    if (TheirsSince(was->second, row->text(1) == kEnabled,
                    ReadSetting(keys::domain::kDisclaimerEnabled, reader, place))) {
      // The new word is what savedetails() writes next, so their choice goes back to the file
      // unchanged in meaning.
      row->setText(1, ReadOn(keys::domain::kDisclaimerEnabled, reader, place) ? kEnabled : kDisabled);
    }
  }
}

QString Tfrmconset::getcommatext() const { return ListBoxToCommaText(lbdonotsend); }

// Returns false when the lock is not held or a write fails. modified_ is cleared only at the very
// end, so after a failure closing asks again, and failed() turns Save back on for another try.
bool Tfrmconset::savedetails() {
  const auto failed = [this] {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    btnsave->setEnabled(true);
    return false;
  };
  btnsave->setEnabled(false);
  // No other console's save comes between the re-read and the writes;
  // taken before any writer's lock.
  const SettingsSaveLock lock;
  if (!lock.held()) return failed();
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  // Must run under the lock and before the first write: the writes take their values from the
  // widgets, and without this step they would put this dialog's older values over another
  // console's.
  keepTheirs(reader);
  const SettingWriter writer = files.Writer();
  bool ok = WriteText(general::kDoNotSendDisclaimerForMailsTo, writer, ToStored(JoinedTrimmed(lbdonotsend)));
  // The write stands before "&& ok" here and in the loop, so one failure does not stop the others
  // from being tried.
  ok = WriteOn(general::kDisclaimerForIncomingEmail, writer, cbincome->isChecked()) && ok;
  for (int i = 0; i < LSTVdis->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = LSTVdis->topLevelItem(i);
    // Rows are written whether changed or not, so a domain that had no value of its own, shown as
    // Enabled, has an explicit "1" after the first save.
    ok = WriteOn(keys::domain::kDisclaimerEnabled, writer, row->text(1) == kEnabled,
                 SettingPlace{ToStored(row->text(0))}) &&
         ok;
  }
  if (!ok) return failed();
  // Only after complete success: the saved state becomes the base that the next save in this
  // dialog compares with.
  remember(reader);
  modified_ = false;
  return true;
}

void Tfrmconset::btnaddClick() {
  const QString entry = eddonotsend->text().trimmed();
  if (!eddonotsend->text().contains(u'@') || !SurvivesCommaText(entry)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("MsgInvalidentry"));
  } else if (ListHasText(lbdonotsend, entry)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("msgalreadyexists"));
  } else {
    setModified();
    AddListBoxItem(lbdonotsend, entry);
    eddonotsend->clear();
    btndelete->setEnabled(false);
    btnremoveall->setEnabled(true);
  }
  eddonotsend->setFocus();
}

void Tfrmconset::btndeleteClick() {
  // Delete can be enabled while nothing is selected; the test keeps such a click from marking the
  // dialog changed.
  if (!lbdonotsend->selectedItems().isEmpty()) {
    setModified();
    DeleteSelectedListItems(lbdonotsend, btndelete);
  }
  btnremoveall->setEnabled(lbdonotsend->count() > 0);
  eddonotsend->setFocus();
}

// Empties the list without asking, but the stored list stays until a save.
void Tfrmconset::btnremoveallClick() {
  setModified();
  lbdonotsend->clear();
  btndelete->setEnabled(false);
  btnremoveall->setEnabled(false);
  eddonotsend->setFocus();
}

void Tfrmconset::setSelectedState(bool enabled) {
  QTreeWidgetItem* row = LSTVdis->currentItem();
  if (row == nullptr) return;
  row->setText(1, enabled ? kEnabled : kDisabled);
  // Marks the dialog changed even if the row already had that state.
  setModified();
}

// Leaves no path separator in the name, so the file made from it stays in the install directory:
// "../evil" fails on "/". The empty name needs its own test because all_of() is true for an empty
// range, and "." and ".." need theirs because they consist of allowed characters. Letters outside
// ASCII are refused as well.
bool Tfrmconset::PlainDomainName(const QString& name) {
  return !name.isEmpty() &&
         std::all_of(name.begin(), name.end(),
                     [](QChar c) {
                       return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                              c == u'.' || c == u'-';
                     }) &&
         name != u"." && name != u"..";
}

void Tfrmconset::POPEditDisclaimerClick() {
  const QTreeWidgetItem* row = LSTVdis->currentItem();
  // A name that is not plain ends here without a message, before a path is built from it.
  if (row == nullptr || !PlainDomainName(row->text(0))) return;
  // The parts are joined without a separator, so appDir has to end in one.
  const std::string file = resolve_case(toLocalPath(ctx_.appDir + row->text(0) + QStringLiteral(".txt")));
  if (!file_exists(file)) {
    // The domain keeps the disclaimer it had: the general one. A general
    // one that is there and cannot be read whole is said, never copied as
    // an empty disclaimer.
    const QString general = fromLocalPath(resolve_case(toLocalPath(ctx_.appDir + QStringLiteral("Disclaim.txt"))));
    // Stays empty when there is no Disclaim.txt, and the domain then gets an empty file to edit.
    QByteArray text;
    // Asks for a path, not a file: a directory under that name also reaches the read, whose
    // failure is reported, and is not mistaken for a missing disclaimer.
    if (path_exists(toLocalPath(general))) {
      QString why;
      const std::optional<QByteArray> read = readWholeFile(general, &why);
      if (!read) {
        ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                       QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(general), why));
        return;
      }
      text = *read;
    }
    // The length is passed explicitly, so the bytes are copied as they are, a zero byte included.
    if (!write_file(file, std::string_view(text.constData(), static_cast<std::size_t>(text.size())))) {
      ShowBmpMessage(ctx_, 1, ctx_.captions.error,
                     QStringLiteral("%1 cannot be written.").arg(QDir::toNativeSeparators(fromLocalPath(file))));
      return;
    }
  }
  ShellExecute(QStringLiteral("open"), fromLocalPath(file), {}, ctx_.appDir);
}

void Tfrmconset::columnClick(int column) {
  // Only a second click on the same column turns the direction. Another column takes over the
  // current one: after two clicks on column 1, the first click on column 0 sorts descending.
  if (column == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = column;
  }
  // Remembered before the rows are taken out, which disturbs the current item. takeTopLevelItem()
  // hands the item over without deleting it, so the pointer stays valid.
  QTreeWidgetItem* selected = LSTVdis->currentItem();
  QList<QTreeWidgetItem*> rows;
  while (LSTVdis->topLevelItemCount() > 0) rows << LSTVdis->takeTopLevelItem(0);
  // Stable, so equal rows keep their earlier order. Both directions use a strict comparison that
  // is false for equal texts, as std::stable_sort requires; negating the ascending result would
  // break that.
  std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const int c = a->text(column).compare(b->text(column), Qt::CaseInsensitive);
    return ascending_ ? c < 0 : c > 0;
  });
  LSTVdis->addTopLevelItems(rows);
  if (selected != nullptr) {
    LSTVdis->setCurrentItem(selected);
    LSTVdis->scrollToItem(selected);
  }
}

void Tfrmconset::closeEvent(QCloseEvent* event) {
  // The save is tried only for a changed dialog and the answer Yes; any other answer discards the
  // changes.
  if (modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("msgdoyouwanttosave")) == u"Yes" &&
      !savedetails()) {
    event->ignore();  // said in the save's box; the dialog stays open with its changes
    return;
  }
  modified_ = false;
  event->accept();
  // Ends the dialog directly, since reject() is overridden to call close() and would come back
  // here. The result is Rejected after a save too.
  done(QDialog::Rejected);
}

// QLineEdit passes Return on after returnPressed, and QDialog would use it to press a default
// button. Taking it here leaves Return in the address field with one effect, adding the entry.
// Other keys go on, so Escape still reaches reject() and with it the closing question.
void Tfrmconset::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace px
