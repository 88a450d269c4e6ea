// TScancctrl: the console page "Scan Control".
#include "console/policy/scan_control_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/policy/policy_widgets.h"
#include "console/policy/scan_control_bypass_dialog.h"
#include "console/shell/form_texts.h"
#include "desktop/common/list_helpers.h"
#include "utility/setting_catalogue.h"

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

// Ties one list to its object names, its group caption and its ini key. Row i describes lists[i]
// and groups[i], so the rows must stay in the order the header's accessors assume: row 0 is
// scanOnlyFrom(), row 3 doNotScanTo(). The order of kBindings is independent of this one, as it
// names its widgets.
struct ListDesign {
  const char* stem;
  const char* caption;
  const SettingKey* key;
};
constexpr ListDesign kLists[] = {
    {"scanmailsonlyfromuser", "Scan Mails Only From User", &general::kScanMailsOnlyFromUser},
    {"scanmailsonlytouser", "Scan Mails Only To User", &general::kScanMailsOnlyToUser},
    {"donotscanmailsfromuser", "Do Not Scan Mails From User", &general::kDoNotScanMailsFromUser},
    {"donotscanmailstouser", "Do Not Scan Mails to User", &general::kDoNotScanMailsToUser},
};

}  // namespace

TScancctrl::TScancctrl(PageHost& host, QWidget* parent) : ConsolePage(host, kScanControlPage, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakePageHeader(*this, "pnlhead", QStringLiteral("Scan Control"), Glyph::kScanControl));
  auto* grid = new QGridLayout;
  layout->addLayout(grid, 1);
  const QString example = QStringLiteral("e.g. *@example.com");
  using Step = ListEdit::Step;
  using After = ListEdit::AfterRefusal;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const ListDesign& d = kLists[i];
    const std::string stem = d.stem;
    // The names must agree with kBindings: the stem "scanmailsonlyfromuser" gives
    // "lstscanmailsonlyfromuser", the name the table binds to that key.
    const std::string edit = "ed" + stem, list = "lst" + stem, add = "btnadd" + stem, del = "btndel" + stem,
                      removeAll = "btnremove" + stem;
    ListEdit& u = lists[i];
    // An entry refused after the empty test still empties the edit and
    // counts as a change.
    u.enter = ListEdit::Enter::kAdds;
    // The order matters. Trimming comes first, so blanks alone count as empty and do not hide a
    // duplicate; the form is tested after that, and the length last. The form test only asks for
    // an "@" and no space, so "*@x.example" and even "@" pass.
    u.steps = {Step(ListEdit::Trimmed()), ListEdit::RefuseEmpty({"MSGNothingtoAdd"}),
               ListEdit::RefuseListed({"MSGEmailIdAlreadyExists"}, After::kClearAsAdded),
               ListEdit::Refuse([](const QString& e) { return e.contains(u' ') || !e.contains(u'@'); },
                                {"MSGInvalidEmailIdSpecified"}, After::kClearAsAdded),
               ListEdit::RefuseOverLimit(d.key->max)};
    u.notSelected = {"MSGTypeNotSelected"};
    u.tell = [this](Caption caption, const char* name) { ask(1, caption, message(name)); };
    u.changed = [this] { setModified(); };
    // These pointers belong to strings of this turn of the loop and are valid only until it ends.
    u.build({.edit = edit.c_str(),
             .list = list.c_str(),
             .add = add.c_str(),
             .del = del.c_str(),
             .removeAll = removeAll.c_str()});
    u.edit->setToolTip(example);
    groups[i] = Named(new QGroupBox(QString::fromLatin1(d.caption)), ("gb" + stem).c_str());
    u.layBeside(groups[i]);
    // Two groups to a row: list 2 lands in row 1, column 0, below list 0.
    grid->addWidget(groups[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  cbdeletemailfromuser = Named(new QCheckBox(QStringLiteral("Delete Mails From User")), "cbdeletemailfromuser");
  // The switch concerns the do-not-scan-from list, so it sits in that group. The unchecked cast
  // relies on layBeside() having given the group a grid layout.
  static_cast<QGridLayout*>(groups[2]->layout())->addWidget(cbdeletemailfromuser, 4, 0, 1, 2);

  btnadvanced = MakeButton("btnadvanced", "Advanced");
  btnsave = MakeButton("btnsave", "&Save");
  btnrefresh = MakeButton("btnrefresh", "&Refresh");
  btnexit = MakeButton("btnexit", "&Exit");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnadvanced);
  buttons->addStretch();
  for (QPushButton* b : {btnsave, btnrefresh, btnexit}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(btnadvanced, &QPushButton::clicked, this, &TScancctrl::btnadvancedClick);
  connect(btnsave, &QPushButton::clicked, this, [this] { saveAll(); });
  connect(btnrefresh, &QPushButton::clicked, this, [this] { refreshClicked(); });
  connect(btnexit, &QPushButton::clicked, this, [this] { closePage(); });
  connect(cbdeletemailfromuser, &QCheckBox::clicked, this, [this] { setModified(); });

  LoadScanCCtrlTexts(this, context());
  // The values are loaded once all widgets exist, since the bindings refer to them by name. The
  // modified flag is cleared after the load, so nothing done while filling the controls counts as
  // an edit.
  showdetail();
  setRemoveAllButtons();
  modified_ = false;
  btnsavedisable();
}

std::span<const Binding> TScancctrl::bindings() const { return kBindings; }

void TScancctrl::showdetail() { readBindings(); }

void TScancctrl::discard() {
  showdetail();
  // Whether a list can be emptied depends on what was just loaded, so this follows the load.
  setRemoveAllButtons();
}

bool TScancctrl::savedetails() {
  // The engine reads at most this much of a list; a longer one would reach
  // it cut. Nothing is written and the page keeps its edits.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Measured on the joined text in UTF-8 bytes, commas included, so a character outside ASCII
    // counts more than once. A list of exactly the maximum passes.
    if (ListBoxToCommaText(lists[i].list).toUtf8().size() <= kLists[i].key->max) continue;
    sayTooLong(i);
    return false;
  }
  // A list merged with another console's save of it is held to the same
  // length (refused by the table).
  return saveBindings();
}

// The title is taken from the group box, so the message names the list as the page shows it,
// without the "&" that marks a shortcut key.
void TScancctrl::sayTooLong(std::size_t i) {
  ask(1, Caption::kWarning,
      QStringLiteral("The list \"%1\" is too long to be saved: the engine reads at most %2 characters of it.")
          .arg(groups[i]->title().remove(u'&'))
          .arg(kLists[i].key->max));
  lists[i].edit->setFocus();
}

void TScancctrl::sayRefused(const Binding& row) {
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Compares the addresses of the keys, not their names, so both tables must point at the same
    // key objects. A row that is no list, such as the delete switch, goes to the base class.
    if (kLists[i].key == row.key) return sayTooLong(i);
  }
  ConsolePage::sayRefused(row);
}

void TScancctrl::saveAll() {
  // After a failed save the page stays modified and Save stays enabled, so the user can try again.
  if (!save()) return;
  setSaved();
  btnexit->setFocus();
}

void TScancctrl::refreshClicked() {
  ConsolePage::refreshClicked();
  // The page may still be modified after the base class has run; the focus then stays where it is.
  if (!isModified()) btnexit->setFocus();
}

void TScancctrl::deactivated() {
  // The base class goes first, so that the buttons follow whatever the lists hold once it is done.
  ConsolePage::deactivated();
  setRemoveAllButtons();
}

void TScancctrl::setRemoveAllButtons() {
  for (const ListEdit& u : lists) u.refreshRemoveAll();
}

void TScancctrl::btnadvancedClick() {
  // The dialog reads and saves its own key, so the page's modified state and its Save button play
  // no part in it.
  Tfrmadv dialog(context(), this);
  dialog.exec();
}

// The parent, if given, owns the page; without one the caller must delete it.
ConsolePage* MakeScancctrl(PageHost& host, QWidget* parent) { return new TScancctrl(host, parent); }

}  // namespace px
