/*
 * Keeps list entries as raw bytes behind the text shown for them, and builds two dialog bases on
 * that. AddEntry decodes the bytes for display and stores them in the item's Qt::UserRole; Entries
 * reads that role alone, so an untouched entry goes back byte for byte. ListEditor runs the
 * widgets and leaves Addable, Add, Changed and Save to derived classes, with LockForSave and
 * EntriesToWrite there for Save to use. QuickAdd hands its edit's text to a derived Add on "Yes".
 */
#include "pop3/list_forms.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/common/form_build.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/show_message.h"
#include "desktop/common/text_codec.h"

namespace px::pop3 {

void AddEntry(QListWidget* list, const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  const QString text = decodeText(raw).text;
  AddListBoxItem(list, text);
  // The item just added carries its bytes; sorting placed it somewhere.
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    // An older item may show the same text, but its role is already set, so the match without one
    // is the new item.
    if (!item->data(Qt::UserRole).isValid() && item->text() == text) {
      item->setData(Qt::UserRole, raw);
      break;
    }
  }
}

std::vector<std::string> Entries(const QListWidget* list) {
  std::vector<std::string> out;
  // An item without the role would come out as an empty string, so items have to enter the list
  // through AddEntry.
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->data(Qt::UserRole).toByteArray().toStdString());
  return out;
}

// Typed text becomes UTF-8 even when entries loaded beside it are held as Windows-1252 bytes.
std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

// ---- List editor ------------------------------------------------------------------------

ListEditor::ListEditor(const DesktopContext& ctx, QWidget* parent, const QString& name, const QString& caption,
                       const QString& list_name, const QString& note, const std::vector<std::string>& entries)
    : QDialog(parent), ctx_(ctx) {
  setObjectName(name);
  setWindowTitle(caption);
  txtmailid = new QLineEdit(this);
  txtmailid->setObjectName(QStringLiteral("txtmailid"));
  list_ = new QListWidget(this);
  list_->setObjectName(list_name);
  list_->setSortingEnabled(true);
  btnadd = MakeButton("btnadd", "Add", this);
  btndelete = MakeButton("btndelete", "Delete", this);
  btnremoveall = MakeButton("btnremoveall", "Remove All", this);
  btnclose = MakeButton("btnclose", "Close", this);
  lblnote = new QLabel(note, this);
  lblnote->setObjectName(QStringLiteral("lblnote"));
  lblnote->setTextFormat(Qt::PlainText);
  lblnote->setWordWrap(true);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnadd, btndelete, btnremoveall}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btnclose);
  auto* left = new QVBoxLayout;
  left->addWidget(txtmailid);
  left->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addLayout(left, 1);
  row->addLayout(buttons);
  auto* all = new QVBoxLayout(this);
  all->addLayout(row);
  all->addWidget(lblnote);
  resize(420, 320);

  for (const std::string& entry : entries) AddEntry(list_, entry);
  connect(txtmailid, &QLineEdit::textChanged, this, [this] { btnadd->setEnabled(Addable(txtmailid->text())); });
  connect(txtmailid, &QLineEdit::returnPressed, this, [this] {
    if (btnadd->isEnabled()) btnaddClick();
  });
  connect(list_, &QListWidget::itemClicked, this, [this] { btndelete->setEnabled(true); });
  connect(btnadd, &QPushButton::clicked, this, &ListEditor::btnaddClick);
  connect(btndelete, &QPushButton::clicked, this, &ListEditor::btndeleteClick);
  connect(btnremoveall, &QPushButton::clicked, this, &ListEditor::btnremoveallClick);
  connect(btnclose, &QPushButton::clicked, this, &ListEditor::btncloseClick);
  // Set directly, because Addable is still pure virtual while this constructor runs; the
  // textChanged handler asks it later.
  btnadd->setEnabled(false);
  btndelete->setEnabled(false);
  Refresh();
}

void ListEditor::Refresh() { btnremoveall->setEnabled(list_->count() > 0); }

void ListEditor::btnaddClick() {
  Add(txtmailid->text());
  // The edit is emptied whether Add took the text or refused it, and textChanged then sets btnadd
  // for the empty text.
  txtmailid->clear();
  Refresh();
  txtmailid->setFocus();
}

void ListEditor::btndeleteClick() {
  if (list_->selectedItems().isEmpty()) return;
  DeleteSelectedListItems(list_, btndelete);
  Changed();
  Refresh();
}

void ListEditor::btnremoveallClick() {
  list_->clear();
  // Clearing the list takes the selection with it, and a click on an item only ever enables this
  // button.
  btndelete->setEnabled(false);
  Changed();
  Refresh();
}

std::optional<SettingsSaveLock> ListEditor::LockForSave(const QString& failure) {
  // No console's or other editor's save comes between the re-read and the
  // write; one that holds the lock too long costs this save, said aloud.
  SettingsSaveLock lock;
  // The lock moves into the returned optional, which the caller keeps until its write is done.
  if (lock.held()) return lock;
  showStandardWarning(this, QStringLiteral("Error"), WithWriteFailure(failure));
  return std::nullopt;
}

std::vector<std::string> ListEditor::EntriesToWrite(const LoadedValue<std::vector<std::string>>& loaded,
                                                    const std::vector<std::string>& now, Qt::CaseSensitivity cs) {
  // Equal bytes mean no other save changed the list since it was loaded, so the shown entries
  // stand without a merge.
  if (now == loaded.stored) return Entries(list_);
  // Compares decoded text, so "é" stored as C3 A9 and as E9 counts as one entry.
  const auto same = [cs](const std::string& a, const std::string& b) {
    return decodeText(QByteArray::fromStdString(a)).text.compare(decodeText(QByteArray::fromStdString(b)).text, cs) ==
           0;
  };
  // With a, b loaded, b removed and c added here, and a, b, d stored by now, the merge gives a, c,
  // d.
  const std::vector<std::string> merged = MergeList(loaded.shown, Entries(list_), now, same);
  list_->clear();
  for (const std::string& entry : merged) AddEntry(list_, entry);
  Refresh();
  // Read back from the widget, so the caller writes the sorted order that the list shows.
  return Entries(list_);
}

void ListEditor::btncloseClick() {
  Save();
  // Save reports no result, so the dialog closes as accepted even when the lock was not obtained.
  accept();
}

// ---- Quick add ----------------------------------------------------------------------------

QuickAdd::QuickAdd(const DesktopContext& ctx, QWidget* parent, const QString& name, const QString& question,
                   const QString& edit_name, const QString& text, std::vector<std::string>& in_use,
                   std::function<void()> enable_add)
    : QDialog(parent), ctx_(ctx), in_use_(in_use), enable_add_(std::move(enable_add)) {
  // in_use_ refers to the caller's vector, which therefore has to outlive the dialog.
  setObjectName(name);
  setWindowTitle(QStringLiteral("Quenby"));
  Label1 = new QLabel(question, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(edit_name);
  btnyes = MakeButton("btnyes", "Yes", this);
  btnno = MakeButton("btnno", "No", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnyes);
  buttons->addWidget(btnno);
  auto* all = new QVBoxLayout(this);
  all->addWidget(Label1);
  all->addWidget(edit_);
  all->addLayout(buttons);
  resize(360, 120);
  edit_->setText(text);
  connect(btnyes, &QPushButton::clicked, this, &QuickAdd::btnyesClick);
  connect(btnno, &QPushButton::clicked, this, &QuickAdd::btnnoClick);
}

void QuickAdd::btnyesClick() {
  Add(edit_->text());
  accept();
}

void QuickAdd::btnnoClick() {
  // The callback may be empty, and calling an empty std::function throws.
  if (enable_add_) enable_add_();
  reject();
}

}  // namespace px::pop3
