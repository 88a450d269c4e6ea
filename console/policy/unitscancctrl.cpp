/*
 * Builds the console page with four address lists that say whose mail is scanned, and the switch
 * for deleting mail from users. One loop makes the four groups from kLists, and the shared
 * handlers receive the UserList they work on. Loading goes through readBindings; savedetails first
 * measures the four lists and calls saveBindings when each of them fits. The Remove All buttons
 * follow the list counts and are set again after each load.
 */
#include "console/policy/unitscancctrl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policywidgets.h"
#include "console/policy/unitadvance.h"
#include "console/shell/unitlanguage.h"
#include "desktop/common/general.h"
#include "utility/settingcatalogue.h"

namespace px {

namespace {

namespace general = keys::general;

// Written in this order: the switch, then the lists.
constexpr Binding kBindings[] = {
    bind::Switch(general::kDeleteMailFromUsers, "cbdeletemailfromuser"),
    bind::Items(general::kDoNotScanMailsToUser, "lstdonotscanmailstouser"),
    bind::Items(general::kDoNotScanMailsFromUser, "lstdonotscanmailsfromuser"),
    bind::Items(general::kScanMailsOnlyFromUser, "lstscanmailsonlyfromuser"),
    bind::Items(general::kScanMailsOnlyToUser, "lstscanmailsonlytouser"),
};

// The stem makes the object names of a group: "scanmailsonlyfromuser" gives
// "gbscanmailsonlyfromuser", "edscanmailsonlyfromuser" and so on. The "lst" names made this way
// must equal the ones in kBindings. The key is kept for its size limit, which savedetails checks.
struct ListDesign {
  const char* stem;
  const char* caption;
  const SettingKey* key;
};
// The position in this table decides the place on the page: two groups to a row, filled from the
// left.
constexpr ListDesign kLists[] = {
    {"scanmailsonlyfromuser", "Scan Mails Only From User", &general::kScanMailsOnlyFromUser},
    {"scanmailsonlytouser", "Scan Mails Only To User", &general::kScanMailsOnlyToUser},
    {"donotscanmailsfromuser", "Do Not Scan Mails From User", &general::kDoNotScanMailsFromUser},
    {"donotscanmailstouser", "Do Not Scan Mails to User", &general::kDoNotScanMailsToUser},
};

QPushButton* button(const QString& name, const QString& caption) {
  auto* b = new QPushButton(caption);
  b->setObjectName(name);
  // In a dialog Qt may press an auto-default button on Enter. Here Enter in an edit is meant to
  // add the address.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

TScancctrl::TScancctrl(PageHost& host, QWidget* parent) : ConsolePage(host, kScanControlPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "pnlhead", QStringLiteral("Scan Control"), Glyph::kScanControl));
  auto* grid = new QGridLayout;
  layout->addLayout(grid, 1);
  const QString example = QStringLiteral("e.g. *@example.com");
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const ListDesign& d = kLists[i];
    const QString stem = QString::fromLatin1(d.stem);
    // The handlers below hold on to this reference, so lists must keep its elements in place as
    // long as the page lives.
    UserList& u = lists[i];
    u.key = d.key;
    u.group = new QGroupBox(QString::fromLatin1(d.caption));
    u.group->setObjectName(QStringLiteral("gb") + stem);
    u.edit = new QLineEdit;
    u.edit->setObjectName(QStringLiteral("ed") + stem);
    u.edit->setToolTip(example);
    // The joined name is a temporary that lives until the end of this statement.
    u.list = MakeSortedListBox(("lst" + stem.toStdString()).c_str());
    u.add = button(QStringLiteral("btnadd") + stem, QStringLiteral("Add"));
    u.del = button(QStringLiteral("btndel") + stem, QStringLiteral("Delete"));
    u.removeAll = button(QStringLiteral("btnremove") + stem, QStringLiteral("Remove All"));
    u.add->setEnabled(false);
    u.del->setEnabled(false);
    auto* g = new QGridLayout(u.group);
    g->addWidget(u.edit, 0, 0);
    g->addWidget(u.add, 0, 1);
    g->addWidget(u.list, 1, 0, 3, 1);
    g->addWidget(u.del, 1, 1);
    g->addWidget(u.removeAll, 2, 1);
    // Index 0 goes to row 0, column 0; index 3 goes to row 1, column 1.
    grid->addWidget(u.group, static_cast<int>(i / 2), static_cast<int>(i % 2));

    // Blanks alone enable Add as well; addClick trims them and then reports that there is nothing
    // to add.
    connect(u.edit, &QLineEdit::textChanged, this, [&u] { u.add->setEnabled(!u.edit->text().isEmpty()); });
    connect(u.edit, &QLineEdit::returnPressed, this, [this, &u] { addClick(u); });
    connect(u.add, &QPushButton::clicked, this, [this, &u] { addClick(u); });
    connect(u.list, &QListWidget::itemSelectionChanged, this, [&u] {
      if (!u.list->selectedItems().isEmpty()) u.del->setEnabled(true);
    });
    connect(u.del, &QPushButton::clicked, this, [this, &u] { deleteClick(u); });
    connect(u.removeAll, &QPushButton::clicked, this, [this, &u] { removeAllClick(u); });
  }
  cbdeletemailfromuser = new QCheckBox(QStringLiteral("Delete Mails From User"));
  cbdeletemailfromuser->setObjectName(QStringLiteral("cbdeletemailfromuser"));
  // The cast holds because the loop gave each group a QGridLayout, so this has to follow the loop.
  // Row 4 lies just below the list, which covers rows 1 to 3.
  static_cast<QGridLayout*>(doNotScanFrom().group->layout())->addWidget(cbdeletemailfromuser, 4, 0, 1, 2);

  btnadvanced = button(QStringLiteral("btnadvanced"), QStringLiteral("Advanced"));
  btnsave = button(QStringLiteral("btnsave"), QStringLiteral("&Save"));
  btnrefresh = button(QStringLiteral("btnrefresh"), QStringLiteral("&Refresh"));
  btnexit = button(QStringLiteral("btnexit"), QStringLiteral("&Exit"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnadvanced);
  buttons->addStretch();
  for (QPushButton* b : {btnsave, btnrefresh, btnexit}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(btnadvanced, &QPushButton::clicked, this, &TScancctrl::btnadvancedClick);
  connect(btnsave, &QPushButton::clicked, this, [this] { saveAll(); });
  connect(btnrefresh, &QPushButton::clicked, this, [this] { refreshClicked(); });
  connect(btnexit, &QPushButton::clicked, this, [this] { closePage(); });
  // clicked comes from the user and not from setChecked, so loading the stored value does not mark
  // the page through this connection.
  connect(cbdeletemailfromuser, &QCheckBox::clicked, this, &TScancctrl::modifiedByUser);

  LoadScanCCtrlTexts(this, context());
  showdetail();
  setRemoveAllButtons();
  // Reset once the controls are filled, so the page opens without pending changes.
  modified_ = false;
  btnsavedisable();
}

std::span<const Binding> TScancctrl::bindings() const { return kBindings; }

void TScancctrl::showdetail() { readBindings(); }

// Drops the edits by reading the stored values again. The counts may differ afterwards, so the
// Remove All buttons are set anew.
void TScancctrl::discard() {
  showdetail();
  setRemoveAllButtons();
}

// Measures the four lists before the first write, so one list that is too long keeps the others
// from being saved as well.
bool TScancctrl::savedetails() {
  // The engine reads at most this much of a list; a longer one would reach
  // it cut. Nothing is written and the page keeps its edits.
  for (UserList& u : lists) {
    if (ListBoxToCommaText(u.list).toUtf8().size() <= u.key->max) continue;
    // The title is taken from the group box as it now stands; the & that marks a shortcut key is
    // removed for the message.
    ask(1, Caption::kWarning,
        QStringLiteral("The list \"%1\" is too long to be saved: the engine reads at most %2 characters of it.")
            .arg(u.group->title().remove(u'&'))
            .arg(u.key->max));
    u.edit->setFocus();
    return false;
  }
  return saveBindings();
}

// The page is marked as saved, and the focus moves to Exit, after save() has reported success. On
// failure both stay as they are.
void TScancctrl::saveAll() {
  if (!save()) return;
  setSaved();
  btnexit->setFocus();
}

// The focus moves to Exit if no changes are pending once the base class is done.
void TScancctrl::refreshClicked() {
  ConsolePage::refreshClicked();
  if (!isModified()) btnexit->setFocus();
}

// The buttons are set after the base class has run, so they match what the lists hold by then.
void TScancctrl::deactivated() {
  ConsolePage::deactivated();
  setRemoveAllButtons();
}

void TScancctrl::setRemoveAllButtons() {
  for (UserList& u : lists) u.removeAll->setEnabled(u.list->count() > 0);
}

void TScancctrl::modifiedByUser() { setModified(); }

void TScancctrl::chkemail(const QString& address, UserList& target) {
  bool exists = false;
  for (int i = 0; i < target.list->count() && !exists; ++i) {
    exists = target.list->item(i)->text().compare(address, Qt::CaseInsensitive) == 0;
  }
  if (exists) {
    ask(1, Caption::kWarning, message("MSGEmailIdAlreadyExists"));
  } else if (address.contains(u' ') || !address.contains(u'@')) {
    ask(1, Caption::kWarning, message("MSGInvalidEmailIdSpecified"));
  } else {
    AddListBoxItem(target.list, address);
    setModified();
  }
}

void TScancctrl::addClick(UserList& target) {
  // Outer blanks are dropped here, so the blank test in chkemail concerns those inside the
  // address.
  const QString address = target.edit->text().trimmed();
  if (address.isEmpty()) {
    ask(1, Caption::kWarning, message("MSGNothingtoAdd"));
    target.edit->setFocus();
    return;
  }
  chkemail(address, target);
  // Taken or not, the edit is emptied and the page counts as modified.
  target.edit->clear();
  target.edit->setFocus();
  setModified();
  target.removeAll->setEnabled(true);
}

// Delete can be enabled with nothing selected, so the selection is tested before the page is
// marked as modified.
void TScancctrl::deleteClick(UserList& target) {
  if (target.list->selectedItems().isEmpty()) {
    ask(1, Caption::kWarning, message("MSGTypeNotSelected"));
  } else {
    DeleteSelectedListItems(target.list, target.del);
    setModified();
  }
  if (target.list->count() == 0) target.removeAll->setEnabled(false);
}

// Text waiting in the edit is kept; the list and its two buttons are reset.
void TScancctrl::removeAllClick(UserList& target) {
  target.list->clear();
  setModified();
  target.del->setEnabled(false);
  target.removeAll->setEnabled(false);
}

// The dialog lives on the stack and exec() blocks until it closes. Its result is not used, and
// this page's own modified mark is left alone.
void TScancctrl::btnadvancedClick() {
  Tfrmadv dialog(context(), this);
  dialog.exec();
}

ConsolePage* MakeScancctrl(PageHost& host, QWidget* parent) { return new TScancctrl(host, parent); }

}  // namespace px
