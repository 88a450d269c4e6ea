/*
 * Finds the Unicode direction controls in a text and spells each one out in visible characters.
 */
#include "desktop/common/bidi_controls.h"

#include <algorithm>

namespace px {

bool IsBidiControl(char16_t c) {
  return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
         (c >= u'\u2066' && c <= u'\u2069');
}

QString ShowBidiControls(const QString& text) {
  const auto isControl = [](QChar c) { return IsBidiControl(c.unicode()); };
  const auto first = std::find_if(text.cbegin(), text.cend(), isControl);
  if (first == text.cend()) return text;
  QString shown;
  // Room for two marks: each puts eight characters in place of one, which adds seven.
  shown.reserve(text.size() + 16);
  shown.append(QStringView(text.cbegin(), first));
  for (auto it = first; it != text.cend(); ++it) {
    if (isControl(*it)) {
      // Padded to four digits: U+061C comes out as "61c", then "061c", then "061C".
      shown += QStringLiteral("<U+%1>").arg(it->unicode(), 4, 16, QChar(u'0')).toUpper();
    } else {
      shown += *it;
    }
  }
  return shown;
}

}  // namespace px
