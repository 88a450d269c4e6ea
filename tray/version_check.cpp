/*
 * Text readers that share no state and report failure by their results: an empty optional, a
 * cleared flag or an invalid date. A page is tested by AnalyseResponse for a refresh delay. For
 * the version, TextFromBody cuts the page, the caller splits the result into tokens, VersionText
 * orders them into a stamp and ReadVersionTime parses that. changedate stands apart and reads
 * fixed character positions.
 */
#include "tray/version_check.h"

#include <QRegularExpression>

namespace px::lanter {

std::optional<int> AnalyseResponse(const QString& response) {
  const QString upper = response.toUpper();
  const QString patterns[] = {QStringLiteral("<META HTTP-EQUIV=\"REFRESH\" CONTENT="),
                              QStringLiteral("<META HTTP-EQUIV=REFRESH CONTENT=")};
  std::optional<QChar> delay;
  bool found = false;
  // No break after a match, so the later pattern overwrites the delay, even with nullopt when the
  // page ends there; that gives 10000.
  for (const QString& pattern : patterns) {
    const qsizetype at = upper.indexOf(pattern);
    if (at < 0) continue;
    found = true;
    qsizetype pos = at + pattern.size();
    if (pos < upper.size() && upper[pos] == u'"') ++pos;
    delay = pos < upper.size() ? std::optional<QChar>(upper[pos]) : std::nullopt;
  }
  if (!found) return std::nullopt;
  if (delay && delay->unicode() >= u'0' && delay->unicode() <= u'9') return (delay->unicode() - u'0') * 1000;
  return 10000;
}

QString TextFromBody(const QString& text) {
  const QString upper = text.toUpper();
  const qsizetype at = upper.indexOf(QStringLiteral("BODY"));
  if (at < 0) return text;
  // The index belongs to the capital copy, whose length can differ from the text's ("ß" becomes
  // "SS"), so the cut is made there too.
  return upper.mid(at > 0 ? at - 1 : 0);
}

QString VersionText(const QStringList& tokens, bool* complete) {
  struct Piece {
    int token;
    const char* after;
  };
  // Month comes first: tokens <BODY>, 13, 12, 2026 start the stamp "12/13/2026". With only two
  // tokens the first piece is already missing and the text stays empty.
  static constexpr Piece kPieces[] = {{2, "/"}, {1, "/"}, {3, " "}, {4, ":"}, {5, ":"}, {6, ""}};
  QString text;
  bool all = true;
  for (const Piece& p : kPieces) {
    if (p.token >= tokens.size()) {
      all = false;
      break;
    }
    text += tokens[p.token] + QString::fromLatin1(p.after);
  }
  if (complete != nullptr) *complete = all;
  return text.trimmed();
}

QDateTime ReadVersionTime(const QString& text) {
  // Blanks are spaces and tabs only: the stamp is kept as one ini value.
  static const QRegularExpression kForm(
      QStringLiteral(R"(^[ \t]*(\d{1,2})/(\d{1,2})/(\d{1,4})(?:[ \t]+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?[ \t]*\z)"));
  const QRegularExpressionMatch m = kForm.match(text);
  if (!m.hasMatch()) return {};
  int year = m.captured(3).toInt();
  // The number of digits decides, not the value: "03" becomes 2003, while "003" stays year 3.
  if (m.captured(3).size() <= 2) year += 2000;
  const QDate date(year, m.captured(1).toInt(), m.captured(2).toInt());
  const QTime time = m.captured(4).isEmpty() ? QTime(0, 0)
                                             : QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
  // The pattern checks only digit counts; 02/31 or hour 25 passes it and is turned down here.
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

QDate changedate(const QString& text) {
  // Ensures that all three fields exist; the separators at positions 2 and 5 are never looked at.
  if (text.size() < 10) return {};
  bool okMonth = false, okDay = false, okYear = false;
  const int month = text.mid(0, 2).toInt(&okMonth);
  const int day = text.mid(3, 2).toInt(&okDay);
  const int year = text.mid(6, 4).toInt(&okYear);
  if (!okMonth || !okDay || !okYear) return {};
  return QDate(year, month, day);
}

}  // namespace px::lanter
