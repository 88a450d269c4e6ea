/*
 * Handles Enter for one line edit through an event filter, while the input rule set on the same
 * edit decides which characters its text may hold.
 */
#include "console/gateway/advanced/key_filter.h"

#include <QApplication>
#include <QKeyEvent>

namespace px::advopt {

KeyFilter::KeyFilter(QLineEdit* edit, const char* set, std::function<void()> onEnter)
    : QObject(edit), edit_(edit), onEnter_(std::move(onEnter)) {
  SetInputRule(edit, set);
  edit->installEventFilter(this);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if (onEnter_ && !edit_->text().trimmed().isEmpty()) onEnter_();
  QApplication::beep();
  // Returning true keeps Enter from the edit, and so from the dialog's default button.
  return true;
}

}  // namespace px::advopt
