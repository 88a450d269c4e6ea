#pragma once
// What the edits of the Advanced Options dialog share: their key filters
// (a set of characters that pass, Enter running the list's Add), and the
// dialogs' spin edits.
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <functional>

#include "desktop/common/form_build.h"
#include "desktop/common/input_rule.h"

namespace px::advopt {

// A spin edit from `lo` to `hi`.
inline QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi = 2147483647) {
  auto* s = MakeNamed<QSpinBox>(parent, name);
  s->setRange(lo, hi);
  return s;
}

// The character sets of the list edits (desktop/common/input_rule.h).
inline constexpr const char* kAddressSet = kAddressChars;
inline constexpr const char* kIpSet = kIpPatternChars;
inline constexpr const char* kNameSet = kNameChars;
inline constexpr const char* kDigitSet = kDigitChars;

// The key filter of one edit: the edit takes only the characters of `set`,
// typed or pasted (its input rule). With `onEnter`, Enter first runs it when
// the trimmed text is not empty; the Enter key itself is discarded with a
// beep.
class KeyFilter : public QObject {
  Q_OBJECT
 public:
  KeyFilter(QLineEdit* edit, const char* set, std::function<void()> onEnter = {});
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit_;
  std::function<void()> onEnter_;
};

}  // namespace px::advopt
