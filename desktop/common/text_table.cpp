/*
 * Fills "%s" and "%d" places from a list of arguments in one left-to-right pass, so inserted text
 * is never scanned again.
 */
#include "desktop/common/text_table.h"

namespace px {

QString FormatText(const QString& format, const QStringList& args) {
  QString out;
  out.reserve(format.size());
  int next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // A "%" at the very end is plain text; this check also keeps format[i + 1] in range.
    if (c != u'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    const QChar spec = format[i + 1];
    if (spec == u'%') {
      out += u'%';
      ++i;
    } else if (spec == u's' || spec == u'd' || spec == u'S' || spec == u'D') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace px
