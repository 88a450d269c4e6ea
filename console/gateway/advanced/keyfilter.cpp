/*
 * Screens the key presses of one line edit against a set of characters, runs the Enter action and
 * counts the refused keys in beeps_.
 */
#include "console/gateway/advanced/keyfilter.h"

#include <QApplication>
#include <QKeyEvent>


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
  // One key event can carry several characters; a single one outside the set discards them all.
  for (QChar c : text) {
    if (!set_.contains(c)) {
      ++beeps_;
      QApplication::beep();
      return true;
    }
  }
  // The edit itself inserts the text.
  return false;
}

}  // namespace px::advopt
