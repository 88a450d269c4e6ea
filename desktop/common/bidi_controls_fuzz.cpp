// libFuzzer target: text from mail as a view shows it (ShowBidiControls).
// Input: UTF-16 code units, two bytes each (low byte first), lone
// surrogates included. No direction control is left in what is shown; each
// becomes its eight-character mark and every other character stands as it
// was; a text without one comes back as it is.
#include <cstdint>

#include "desktop/common/bidi_controls.h"

using namespace px;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QString text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text += QChar(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
  const QString shown = ShowBidiControls(text);
  qsizetype controls = 0;
  for (const QChar c : text) controls += IsBidiControl(c.unicode()) ? 1 : 0;
  for (const QChar c : shown)
    if (IsBidiControl(c.unicode())) __builtin_trap();
  if (shown.size() != text.size() + 7 * controls) __builtin_trap();
  if (controls == 0 && shown != text) __builtin_trap();
  // Walking both: a control stands as "<U+XXXX>" with its code in upper-case hex.
  qsizetype at = 0;
  for (const QChar c : text) {
    if (!IsBidiControl(c.unicode())) {
      if (shown[at++] != c) __builtin_trap();
      continue;
    }
    const QString mark = QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QChar(u'0')).toUpper();
    if (shown.mid(at, 8) != mark) __builtin_trap();
    at += 8;
  }
  return 0;
}
