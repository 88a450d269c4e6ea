/*
 * Runs the shared life of a dialog that edits some on/off switches and one list of text entries. A
 * derived dialog creates the controls, fills in the protected members and then calls finish(),
 * which wires the signals and loads the stored values. User edits go through setModified(), which
 * turns Save on. Savedetails() reads the list again under a lock and compares it with loadedList_,
 * the state at the last load or save, to decide whether to write, merge or give way. Exit and
 * Escape both end in closeEvent(), where unsaved changes raise the question.
 */
#include "console/policy/attach_rule_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "console/policy/policy_widgets.h"
#include "console/shell/form_texts.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"

namespace px {

// Sets up the window only. The control pointers are still null here, so nothing may use them
// before the derived dialog has set them and called finish().
AttachRuleDialog::AttachRuleDialog(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
}

void AttachRuleDialog::finish(const std::function<void()>& loadTexts) {
  // A QDialog presses an auto-default button on Enter; with that off, Enter in the edit can only
  // add an entry.
  for (QPushButton* b : {add_, del_, btnsave, btnexit}) b->setAutoDefault(false);
  add_->setEnabled(false);
  del_->setEnabled(false);
  // clicked comes from the user alone, while setChecked() in readdetails() does not emit it, so
  // loading leaves the dialog unmodified.
  for (const Flag& f : flags_) connect(f.box, &QCheckBox::clicked, this, &AttachRuleDialog::setModified);
  connect(edit_, &QLineEdit::textChanged, this, [this] { add_->setEnabled(!edit_->text().isEmpty()); });
  // Text of blanks only enables Add, but Enter ignores it without a message.
  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    if (!edit_->text().trimmed().isEmpty()) addClick();
  });
  connect(add_, &QPushButton::clicked, this, &AttachRuleDialog::addClick);
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    if (!list_->selectedItems().isEmpty()) del_->setEnabled(true);
  });
  connect(del_, &QPushButton::clicked, this, &AttachRuleDialog::delClick);
  connect(btnsave, &QPushButton::clicked, this, [this] { Savedetails(); });
  connect(btnexit, &QPushButton::clicked, this, [this] { close(); });

  loadTexts();
  readdetails();
  modified_ = false;
  btnsave->setEnabled(false);
}

QString AttachRuleDialog::message(const char* name) const {
  return FormTexts::of(const_cast<AttachRuleDialog*>(this))->message(QString::fromLatin1(name));
}

void AttachRuleDialog::setModified() {
  modified_ = true;
  btnsave->setEnabled(true);
}

void AttachRuleDialog::readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  for (const Flag& f : flags_) f.box->setChecked(ReadOn(*f.key, reader));
  showList(ReadText(*listKey_, reader));
  // Two forms are kept: the raw stored value, where a missing key differs from an empty one, and
  // the joined text as shown. Savedetails() uses the first to notice another console's save and
  // the second to notice this dialog's own edits.
  loadedList_ = {ReadSetting(*listKey_, reader), JoinedTrimmed(list_)};
}

void AttachRuleDialog::showList(const std::string& value) {
  list_->clear();
  for (const QString& item : CommaTextItems(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())))) {
    AddListBoxItem(list_, item);
  }
}

QString AttachRuleDialog::getcommatext() const { return ListBoxToCommaText(list_); }

bool AttachRuleDialog::Savedetails() {
  const auto failed = [this] {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return false;
  };
  // No other console's save comes between the re-read and the writes.
  const SettingsSaveLock lock;
  if (!lock.held()) return failed();
  const SettingFiles files(toLocalPath(ctx_.appDir));
  const SettingReader reader = files.Reader();
  const std::optional<std::string> now = ReadSetting(*listKey_, reader);
  const QString ours = JoinedTrimmed(list_);
  const bool theirs = TheirsSince(loadedList_, ours, now);
  // True when both sides changed the list. Say it was loaded as "amy,bob", this dialog now has
  // "amy,dee" and the file holds "amy,bob,cy": the merge drops bob, keeps cy and adds dee.
  if (!theirs && now && now != loadedList_.stored && ours != loadedList_.shown) {
    const auto items = [](const QString& text) { return CommaTextItems(text); };
    const QString merged =
        MergeList(items(loadedList_.shown), items(ours),
                  items(QString::fromUtf8(now->data(), static_cast<qsizetype>(now->size()))), SameIgnoringCase)
            .join(u',');
    // The limit is compared with the UTF-8 length, because that is the form written. The check
    // comes before the first write and before showList(), so a refusal leaves both the file and
    // the shown list as they were.
    if (listKey_->max > 0 && merged.toUtf8().size() > listKey_->max) {
      NoteWriteFailureText(std::string(listKey_->name) +
                           ": with the entries another console saved, the list would be longer than the engine reads");
      return failed();
    }
    showList(merged.toStdString());
  }
  const SettingWriter writer = files.Writer();
  bool ok = true;
  // The write stands to the left of &&, so one failed switch does not keep the later ones from
  // being tried.
  for (const Flag& f : flags_) ok = WriteOn(*f.key, writer, f.box->isChecked()) && ok;
  if (theirs) {
    showList(*now);  // the other console's list stays, and shows
  } else {
    const QByteArray list = JoinedTrimmed(list_).toUtf8();
    ok = WriteText(*listKey_, writer, std::string_view(list.constData(), static_cast<std::size_t>(list.size()))) && ok;
  }
  if (!ok) return failed();
  // The new baseline is read back from the file; without it the next save would take this one for
  // another console's change.
  loadedList_ = {ReadSetting(*listKey_, reader), JoinedTrimmed(list_)};
  modified_ = false;
  btnsave->setEnabled(false);
  return true;
}

void AttachRuleDialog::addClick() {
  const QString typed = edit_->text();
  const QString entry = typed.trimmed();
  // entryTest_ gets the text as typed, while the comma text test and the list get the trimmed
  // entry. A refusal returns early and leaves the edit's text alone.
  if ((entryTest_ && !entryTest_(typed)) || !SurvivesCommaText(entry)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("Msginvalidentry"));
    return;
  }
  if (ListHasText(list_, entry)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("msgalreadyexists"));
  } else {
    setModified();
    AddListBoxItem(list_, entry);
    edit_->clear();
    add_->setEnabled(false);
  }
  edit_->setFocus();
}

void AttachRuleDialog::delClick() {
  if (!list_->selectedItems().isEmpty()) {
    setModified();
    DeleteSelectedListItems(list_, del_);
  }
  edit_->setFocus();
}

void AttachRuleDialog::closeEvent(QCloseEvent* event) {
  if (modified_ && ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("msgdoyouwanttosave")) == u"Yes") {
    Savedetails();
  }
  // Cleared whatever the answer was and whether or not the save succeeded, so closing goes on and
  // a later close does not ask again.
  modified_ = false;
  event->accept();
  done(QDialog::Rejected);
}

void AttachRuleDialog::keyPressEvent(QKeyEvent* event) {
  // Enter belongs to the edit; it never closes the dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  // Escape passes on to QDialog, which calls reject(); that is overridden to close(), so it meets
  // the same question as Exit.
  QDialog::keyPressEvent(event);
}

}  // namespace px
