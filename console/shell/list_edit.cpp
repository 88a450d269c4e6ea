/*
 * Runs an entry field, its list box and the Add, Delete and Remove All buttons as one unit. build
 * creates the widgets and connects them. From then on Add passes the typed text through the
 * configured steps in order, each of which may rewrite the entry or refuse it, and what comes out
 * goes into the list. Delete and RemoveAll take entries out again, and all three report through
 * the optional callbacks and keep the button states in line. Owners fill and read the list with
 * setItems and items.
 */
#include "console/shell/list_edit.h"

#include <algorithm>

#include "console/shell/form_texts.h"
#include "desktop/common/form_build.h"
#include "desktop/common/list_helpers.h"

namespace px {

QListWidget* MakeSortedListBox(const char* name, QWidget* parent) {
  auto* list = Named(new QListWidget(parent), name);
  // With sorting on, an inserted item goes to its sorted place and the order of adding is lost.
  // ListEdit::build switches this off again for lists kept as added.
  list->setSortingEnabled(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return list;
}

namespace {

// Compares whole texts one by one, so a search costs one pass over the list.
bool listHolds(const QListWidget* list, const QString& text, Qt::CaseSensitivity cs) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text().compare(text, cs) == 0) return true;
  }
  return false;
}

}  // namespace

bool ListHasText(const QListWidget* list, const QString& text) { return listHolds(list, text, Qt::CaseInsensitive); }

// Put this before RefuseEmpty if an entry of blanks alone is to be refused: the steps run in order
// and "   " is not empty until it has been trimmed.
ListEdit::Step ListEdit::Trimmed() {
  return {[](const ListEdit&, const QString& entry) -> std::optional<QString> { return entry.trimmed(); }, {}, {}};
}

// Removes leading space characters only; tabs and trailing blanks stay. "  a b " becomes "a b ",
// and an entry of spaces alone becomes empty.
ListEdit::Step ListEdit::LeadingBlanksRemoved() {
  return {[](const ListEdit&, const QString& entry) -> std::optional<QString> {
            const auto first = std::find_if(entry.begin(), entry.end(), [](QChar c) { return c != u' '; });
            return entry.mid(first - entry.begin());
          },
          {},
          {}};
}

ListEdit::Step ListEdit::RefuseEmpty(Notice notice, AfterRefusal after) {
  return Refuse([](const QString& entry) { return entry.isEmpty(); }, notice, after);
}

// The predicate sees the entry as the earlier steps left it, not as it was typed. Returning no
// value is what stops Add; the notice and the after value tell refused() what to do then.
ListEdit::Step ListEdit::Refuse(std::function<bool(const QString& entry)> refused, Notice notice, AfterRefusal after) {
  return {[refused = std::move(refused)](const ListEdit&, const QString& entry) -> std::optional<QString> {
            if (refused(entry)) return std::nullopt;
            return entry;
          },
          notice, after};
}

// The step keeps the partner pointer, so the partner must live as long as the step. It is searched
// when an entry is added, so its current contents count.
ListEdit::Step ListEdit::RefuseListed(Notice notice, AfterRefusal after, const ListEdit* partner) {
  return {[partner](const ListEdit& self, const QString& entry) -> std::optional<QString> {
            if ((partner != nullptr && partner->contains(entry)) || self.contains(entry)) return std::nullopt;
            return entry;
          },
          notice, after};
}

// Measures the whole list as it would be joined with commas, in UTF-8 bytes. With "a" and "b"
// listed, adding "cd" gives "a,b,cd", 6 bytes: a limit of 6 accepts it and 5 refuses it. An
// accented letter such as "é" counts as two.
ListEdit::Step ListEdit::RefuseOverLimit(std::int64_t limit, AfterRefusal after) {
  return {[limit](const ListEdit& self, const QString& entry) -> std::optional<QString> {
            QStringList all = self.items();
            all << entry;
            if (all.join(u',').toUtf8().size() > limit) return std::nullopt;
            return entry;
          },
          {kListFull},
          after};
}

// The check may both rewrite and refuse. The step sets no notice of its own, so a check that wants
// a specific message has to show it itself.
ListEdit::Step ListEdit::Check(std::function<std::optional<QString>(const QString& entry)> check) {
  return {[check = std::move(check)](const ListEdit&, const QString& entry) { return check(entry); }, {}, {}};
}

// The order must be chosen before this call because the list's sorting is set from it here. The
// connections capture this object but end only with the widgets, so it must neither move nor be
// destroyed while they can still send signals.
void ListEdit::build(const ListEditDesign& d, QWidget* parent) {
  const auto button = [&](const char* name, const char* caption) -> QPushButton* {
    // A design without a name for a button gets no button. Only Remove All may be left out: add
    // and del are used without a null check from here on.
    if (name == nullptr) return nullptr;
    if (d.autoDefaultButtons) return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
    return MakeButton(name, caption, parent);
  };
  if (d.label != nullptr) label = Named(new QLabel(QString::fromUtf8(d.labelCaption), parent), d.label);
  edit = Named(new QLineEdit(parent), d.edit);
  list = MakeSortedListBox(d.list, parent);
  list->setSortingEnabled(order != Order::kAsAdded);
  add = button(d.add, d.addCaption);
  del = button(d.del, d.delCaption);
  removeAll = button(d.removeAll, d.removeAllCaption);
  add->setEnabled(false);
  del->setEnabled(false);

  QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString& text) {
    if (upperCase && text != text.toUpper()) {
      // Typed letters become capitals where they were typed.
      const int at = edit->cursorPosition();
      // Setting the text sends textChanged again, and that inner call, now all capitals, updates
      // the Add button; hence the return below. It also moves the cursor to the end: typing "b"
      // inside "AC" gives "ABC" with the cursor at 3, and the next line puts it back to 2.
      edit->setText(text.toUpper());
      edit->setCursorPosition(at);
      return;
    }
    add->setEnabled(addAllowed(text));
  });
  QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] {
    // Enter does not look at the Add button's state. With kAdds even an empty text reaches the
    // steps, which then have to refuse it.
    if (enter == Enter::kAdds || (enter == Enter::kAddsWhenTyped && !edit->text().trimmed().isEmpty())) Add();
  });
  QObject::connect(list, &QListWidget::itemClicked, list, [this] { del->setEnabled(true); });
  QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] {
    // Selection changes in a disabled list must not switch Delete on, since setGroupEnabled has
    // turned the group off.
    if (list->isEnabled() && !list->selectedItems().isEmpty()) del->setEnabled(true);
  });
  QObject::connect(add, &QPushButton::clicked, add, [this] { Add(); });
  QObject::connect(del, &QPushButton::clicked, del, [this] { Delete(); });
  if (removeAll != nullptr) QObject::connect(removeAll, &QPushButton::clicked, removeAll, [this] { RemoveAll(); });
}

// With a label the field is in row 1, the list fills rows 2 to 4 and Delete and Remove All stand
// beside it in rows 2 and 3. Without one everything moves up a row.
QGridLayout* ListEdit::layBeside(QWidget* host) const {
  auto* g = new QGridLayout(host);
  const int top = label != nullptr ? 1 : 0;
  if (label != nullptr) g->addWidget(label, 0, 0, 1, 2);
  g->addWidget(edit, top, 0);
  g->addWidget(add, top, 1);
  g->addWidget(list, top + 1, 0, 3, 1);
  g->addWidget(del, top + 1, 1);
  if (removeAll != nullptr) g->addWidget(removeAll, top + 2, 1);
  return g;
}

// Takes four rows and three columns from the given cell. The label's row is left free when there
// is no label, so groups placed side by side stay level.
void ListEdit::layBelow(QGridLayout* grid, int row, int col) const {
  if (label != nullptr) grid->addWidget(label, row, col, 1, 3);
  grid->addWidget(edit, row + 1, col, 1, 3);
  grid->addWidget(list, row + 2, col, 1, 3);
  grid->addWidget(add, row + 3, col);
  grid->addWidget(del, row + 3, col + 1);
  if (removeAll != nullptr) grid->addWidget(removeAll, row + 3, col + 2);
}

// A rule replaces the test for empty text altogether. Without one, a single blank is enough to
// enable Add.
bool ListEdit::addAllowed(const QString& text) const { return addRule ? addRule(text) : !text.isEmpty(); }

// The notice comes first, while the refused text is still in the field. kClearAsAdded then behaves
// towards the owner as if the entry had gone in: it calls changed and enables Remove All, though
// nothing was inserted.
void ListEdit::refused(const Step& step) {
  if (step.notice.message != nullptr && tell) tell(step.notice.caption, step.notice.message);
  if (step.after != AfterRefusal::kKeepText) edit->clear();
  edit->setFocus();
  if (step.after == AfterRefusal::kClearAsAdded) {
    if (changed) changed();
    if (removeAll != nullptr) removeAll->setEnabled(true);
  }
}

void ListEdit::insert(const QString& entry) const {
  if (order == Order::kIgnoringCase) {
    AddListBoxItem(list, entry);
  } else {
    list->addItem(entry);
  }
}

// The list and field are updated before changed is called, so the callback sees the new entry and
// an empty field. Clearing the field also resets the Add button through textChanged.
void ListEdit::Add() {
  QString entry = edit->text();
  for (const Step& step : steps) {
    std::optional<QString> next = step.apply(*this, entry);
    if (!next) {
      refused(step);
      return;
    }
    entry = *std::move(next);
  }
  insert(entry);
  edit->clear();
  if (removeAll != nullptr) removeAll->setEnabled(true);
  if (focusAfterAdd) edit->setFocus();
  if (changed) changed();
}

void ListEdit::Delete() {
  // Remembered now because deleting the items removes the selection as well. afterDelete below
  // runs only when something was selected, afterDeleteClick on every click.
  const bool selected = !list->selectedItems().isEmpty();
  if (!selected) {
    if (notSelected.message != nullptr && tell) tell(notSelected.caption, notSelected.message);
  } else {
    DeleteSelectedListItems(list, del);
    if (changed) changed();
  }
  if (removeAll != nullptr && list->count() == 0) removeAll->setEnabled(false);
  edit->setFocus();
  if (selected && afterDelete) afterDelete();
  if (afterDeleteClick) afterDeleteClick();
}

// Button states are set after changed, so they override whatever that callback did to them. Both
// afterDelete and afterRemoveAll run, in that order.
void ListEdit::RemoveAll() {
  list->clear();
  if (removeAllClearsText) edit->clear();
  if (changed) changed();
  del->setEnabled(false);
  if (removeAll != nullptr) removeAll->setEnabled(false);
  edit->setFocus();
  if (afterDelete) afterDelete();
  if (afterRemoveAll) afterRemoveAll();
}

QStringList ListEdit::items() const {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Does not call changed and leaves the buttons alone; refreshRemoveAll brings Remove All in line
// after a fill.
void ListEdit::setItems(const QStringList& items) {
  // Filled unsorted and sorted once: thousands of entries load at once.
  const bool sorted = list->isSortingEnabled();
  list->setSortingEnabled(false);
  list->clear();
  if (order == Order::kIgnoringCase) {
    for (const QString& item : items) AddListBoxItem(list, item);
  } else {
    list->addItems(items);
  }
  list->setSortingEnabled(sorted);
  // Turning sorting back on does not sort what is there.
  if (sorted) list->sortItems();
}

bool ListEdit::contains(const QString& text, Qt::CaseSensitivity cs) const { return listHolds(list, text, cs); }

void ListEdit::refreshRemoveAll() const {
  if (removeAll != nullptr) removeAll->setEnabled(list->count() > 0);
}

// Switching on does not simply enable everything: Add depends again on the typed text, Delete on
// the selection and Remove All on the list having entries.
void ListEdit::setGroupEnabled(bool on) const {
  for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(edit), static_cast<QWidget*>(list)}) {
    if (w != nullptr) w->setEnabled(on);
  }
  add->setEnabled(on && addAllowed(edit->text()));
  del->setEnabled(on && !list->selectedItems().isEmpty());
  if (removeAll != nullptr) removeAll->setEnabled(on && list->count() > 0);
}

}  // namespace px
