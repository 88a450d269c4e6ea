#include "console/gateway/advanced/listedit.h"

#include <QApplication>
#include <QKeyEvent>

#include "desktop/common/general.h"

namespace px::advopt {

KeyFilter::KeyFilter(QLineEdit* edit, const char* set, std::function<void()> onEnter)
    : QObject(edit), edit_(edit), set_(QString::fromLatin1(set)), onEnter_(std::move(onEnter)) {
  edit->installEventFilter(this);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (onEnter_ && !edit_->text().trimmed().isEmpty()) onEnter_();
    ++beeps_;
    QApplication::beep();
    return true;
  }
  if (key->key() == Qt::Key_Backspace) return false;
  const QString text = key->text();
  // Keys without text (arrows, Home, Delete) move and edit as usual.
  if (text.isEmpty() || !text.at(0).isPrint()) return false;
  for (QChar c : text) {
    if (!set_.contains(c)) {
      ++beeps_;
      QApplication::beep();
      return true;
    }
  }
  return false;
}

void ListGroup::wire(const char* set, bool enterAdds) {
  add->setEnabled(false);
  del->setEnabled(false);
  all->setEnabled(false);
  list->setSortingEnabled(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  filter = new KeyFilter(edit, set, enterAdds ? std::function<void()>([this] { Add(); }) : std::function<void()>());
  QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString& text) {
    add->setEnabled(!text.isEmpty() && (!addAllowed || addAllowed(text)));
  });
  QObject::connect(list, &QListWidget::itemClicked, list, [this] { del->setEnabled(true); });
  QObject::connect(add, &QPushButton::clicked, add, [this] { Add(); });
  QObject::connect(del, &QPushButton::clicked, del, [this] { Delete(); });
  QObject::connect(all, &QPushButton::clicked, all, [this] { RemoveAll(); });
}

void ListGroup::Add() {
  const QString entry = tryAdd ? tryAdd(edit->text().trimmed()) : edit->text().trimmed();
  if (entry.isEmpty()) {
    edit->setFocus();
    return;
  }
  list->addItem(entry);
  edit->clear();
  all->setEnabled(true);
  edit->setFocus();
  if (changed) changed();
}

void ListGroup::Delete() {
  if (list->selectedItems().isEmpty()) return;
  if (changed) changed();
  DeleteSelectedListItems(list, del);
  if (list->count() == 0) all->setEnabled(false);
  edit->setFocus();
  if (afterDelete) afterDelete();
}

void ListGroup::RemoveAll() {
  if (changed) changed();
  list->clear();
  del->setEnabled(false);
  all->setEnabled(false);
  if (afterDelete) afterDelete();
}

void ListGroup::refreshAll() const { all->setEnabled(list->count() > 0); }

QStringList ListGroup::items() const {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

void ListGroup::setItems(const QStringList& items) {
  // Filled unsorted and sorted once: thousands of entries load at once.
  const bool sorted = list->isSortingEnabled();
  list->setSortingEnabled(false);
  list->clear();
  list->addItems(items);
  list->setSortingEnabled(sorted);
}

bool ListGroup::contains(const QString& text, Qt::CaseSensitivity cs) const {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().compare(text, cs) == 0) return true;
  return false;
}

void ListGroup::setGroupEnabled(bool on) const {
  for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(edit), static_cast<QWidget*>(list)})
    if (w) w->setEnabled(on);
  add->setEnabled(on && !edit->text().isEmpty() && (!addAllowed || addAllowed(edit->text())));
  all->setEnabled(on && list->count() > 0);
  if (!on) del->setEnabled(false);
}

}  // namespace px::advopt
