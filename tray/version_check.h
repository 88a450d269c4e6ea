#pragma once
// The readers of the update check: the version page and a proxy's refresh
// page as the maker's version service and the proxies send them, and the
// dates the tray and the update downloader keep in the main ini.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace px::lanter {

// A proxy's refresh page: the delay before the next poll, in ms, when the
// text holds <META HTTP-EQUIV="REFRESH" CONTENT= or the same without the
// quotes (letter case ignored): the first character of the content (after
// an opening quote) as a digit times 1,000, or 10,000 when it is no digit;
// where both forms occur, the second one counts. Nullopt otherwise.
std::optional<int> AnalyseResponse(const QString& response);

// The body part of a page: the text in capitals from the character before
// its first "BODY" on; the text unchanged when there is none.
QString TextFromBody(const QString& text);

// The version time of the page's tokens 1 to 6 (day, month, year, hour,
// minute, second; token 0 is the body tag) as "month/day/year
// hour:minute:second", trimmed. `complete` is cleared when tokens are
// missing; the text then holds what was built up to the first missing one.
QString VersionText(const QStringList& tokens, bool* complete);

// Reads "mm/dd/yyyy hh:nn:ss" (one- or two-digit fields, the time or its
// seconds may be left out, a two-digit year is in this century; spaces and
// tabs around and between, never a line break); invalid when it is no such
// date and time.
QDateTime ReadVersionTime(const QString& text);

// changedate: the date of "mm/dd/yyyy" (month in characters 1-2, day in
// 4-5, year in 7-10); invalid when those are no date.
QDate changedate(const QString& text);

}  // namespace px::lanter
