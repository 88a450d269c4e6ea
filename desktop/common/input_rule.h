#pragma once
// The input rule of the console's line edits: which characters an edit
// takes, for typed and pasted text alike (a paste, a drop, an undo and a
// key press are all one change of the text). A change that would bring in
// a character the rule does not take is refused whole, with a beep, so an
// edit never holds what could not have been typed into it; text the
// program puts into an edit itself is shown as it is.
//
// No rule takes a control character other than TAB: a NUL ends an ini
// file's text for its readers, a line break starts a new line, and the ini
// and registry writers refuse them (platform/profile.h). Every edit of the
// console and of ketterby that has no rule of its own gets that rule
// (GuardEveryEdit); an edit that takes only certain characters gets its set
// (SetInputRule) or the characters it refuses (SetInputRuleExcept).
#include <QLineEdit>
#include <QString>
#include <QValidator>

class QCoreApplication;

namespace px {

// Character sets of the console's filtered edits.
inline constexpr const char* kDigitChars = "0123456789";
// Letters, digits, "-", "." and "_": domain and host names.
inline constexpr const char* kNameChars = "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
// The same with "*" (IP patterns) and with "*" and "@" (address patterns).
inline constexpr const char* kIpPatternChars = "*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kAddressChars = "*-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

class InputRule : public QValidator {
  Q_OBJECT
 public:
  enum class Kind : unsigned char {
    kText,    // any character but a control character (TAB aside)
    kOnly,    // only the characters given
    kExcept,  // any character of kText but those given
  };
  InputRule(QObject* parent, Kind kind, const QString& chars = {});

  // The longest text the edit takes; a change that would make it longer is
  // refused whole (never cut, as a line edit's own limit would cut a
  // paste). 0: no limit.
  void setMaximumLength(int characters) { max_ = characters; }
  // Whether the rule takes `c`.
  bool takes(QChar c) const;
  // Whether it takes every character of `text`.
  bool takes(const QString& text) const;
  // Acceptable when the rule takes the whole text, else Invalid (the line
  // edit then refuses the change that brought the character in) and a beep.
  State validate(QString& input, int& pos) const override;
  // Changes refused so far (the beeps), for tests.
  int refusals() const { return refusals_; }

 private:
  Kind kind_;
  QString chars_;
  int max_ = 0;
  mutable int refusals_ = 0;
};

// Gives `edit` the rule of only the characters of `allowed`.
InputRule* SetInputRule(QLineEdit* edit, const char* allowed);
// Gives `edit` the rule of any text but the characters of `refused`.
InputRule* SetInputRuleExcept(QLineEdit* edit, const char* refused);
// Gives `edit` the rule of any text (no control characters).
InputRule* SetTextRule(QLineEdit* edit);
// The rule of `edit`, or null.
InputRule* InputRuleOf(const QLineEdit* edit);

// Every line edit below `root` without a validator of its own gets the rule
// of any text.
void GuardEdits(QWidget* root);
// From now on, every line edit of the program without a validator of its
// own gets the rule of any text before it is first shown (the console and
// ketterby call it as they start).
void GuardEveryEdit(QCoreApplication* app);

}  // namespace px
