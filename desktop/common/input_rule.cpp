/*
 * Keeps characters an edit must not hold out of line edits by means of a validator. A rule tests a
 * changed text whole and answers Acceptable or Invalid, with no state between, so one bad
 * character refuses the entire change. The setters attach a rule to one edit, while an
 * application-wide event filter gives the plain text rule to edits that reach their polish event
 * with no validator.
 */
#include "desktop/common/input_rule.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>

namespace px {

InputRule::InputRule(QObject* parent, Kind kind, const QString& chars)
    : QValidator(parent), kind_(kind), chars_(chars) {}

// Control characters fall out before the kind is looked at, so naming one in `chars_` of a kOnly
// rule cannot admit it. TAB gets through to the kinds: a digits-only rule refuses it, kText takes
// it.
bool InputRule::takes(QChar c) const {
  if (c.unicode() < 0x20 && c != u'\t') return false;
  switch (kind_) {
    case Kind::kOnly:
      return chars_.contains(c);
    case Kind::kExcept:
      return !chars_.contains(c);
    case Kind::kText:
      break;
  }
  return true;
}

// An empty text passes under every kind, so an edit can always be cleared.
bool InputRule::takes(const QString& text) const {
  for (QChar c : text)
    if (!takes(c)) return false;
  return true;
}

QValidator::State InputRule::validate(QString& input, int&) const {
  if (takes(input) && (max_ == 0 || input.size() <= max_)) return Acceptable;
  ++refusals_;
  QApplication::beep();
  return Invalid;
}

namespace {

InputRule* give(QLineEdit* edit, InputRule::Kind kind, const QString& chars) {
  // The edit is the rule's parent because setValidator takes no ownership; the rule dies with the
  // edit.
  auto* rule = new InputRule(edit, kind, chars);
  edit->setValidator(rule);
  return rule;
}

// Gives the rule of any text to line edits as they are polished.
class EditGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      if (auto* edit = qobject_cast<QLineEdit*>(watched)) guard(edit);
    }
    return QObject::eventFilter(watched, event);
  }

 public:
  static void guard(QLineEdit* edit) {
    // A spin box's edit has the spin box's own validator.
    if (edit->validator() != nullptr || qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) != nullptr) return;
    SetTextRule(edit);
  }
};

}  // namespace

InputRule* SetInputRule(QLineEdit* edit, const char* allowed) {
  return give(edit, InputRule::Kind::kOnly, QString::fromLatin1(allowed));
}

InputRule* SetInputRuleExcept(QLineEdit* edit, const char* refused) {
  return give(edit, InputRule::Kind::kExcept, QString::fromLatin1(refused));
}

InputRule* SetTextRule(QLineEdit* edit) { return give(edit, InputRule::Kind::kText, {}); }

InputRule* InputRuleOf(const QLineEdit* edit) {
  return qobject_cast<InputRule*>(const_cast<QValidator*>(edit->validator()));
}

void GuardEdits(QWidget* root) {
  for (QLineEdit* edit : root->findChildren<QLineEdit*>()) EditGuard::guard(edit);
}

void GuardEveryEdit(QCoreApplication* app) {
  // One filter serves the whole program; a second call leaves the first in place.
  static EditGuard* installed = nullptr;
  if (installed != nullptr) return;
  installed = new EditGuard(app);
  app->installEventFilter(installed);
}

}  // namespace px
