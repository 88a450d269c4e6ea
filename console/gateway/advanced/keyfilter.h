#pragma once
// What the edits of the Advanced Options dialog share: their key filters
// (a set of characters that pass, Enter running the list's Add), and the
// dialogs' spin edits.
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <functional>

#include "console/shell/formbuild.h"

namespace px::advopt {

// A spin edit from `lo` to `hi`.
inline QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi = 2147483647) {
  auto* s = MakeNamed<QSpinBox>(parent, name);
  s->setRange(lo, hi);
  return s;
}

// The character sets of the list edits (Backspace always passes).
inline constexpr const char* kAddressSet = "*-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kIpSet = "*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kNameSet = "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kDigitSet = "0123456789";

// The key filter of one edit: a key outside `set` is discarded with a beep.
// With `onEnter`, Enter first runs it when the trimmed text is not empty;
// the Enter key itself is then discarded with a beep as well.
class KeyFilter : public QObject {
  Q_OBJECT
 public:
  KeyFilter(QLineEdit* edit, const char* set, std::function<void()> onEnter = {});
  bool eventFilter(QObject* watched, QEvent* event) override;
  // How many keys were refused (the beeps).
  int beeps() const { return beeps_; }

 private:
  QLineEdit* edit_;
  QString set_;
  std::function<void()> onEnter_;
  int beeps_ = 0;
};

}  // namespace px::advopt
