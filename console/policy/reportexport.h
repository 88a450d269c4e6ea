#pragma once
// The spreadsheet export of a report list: one worksheet "Parcelox-Report"
// with the title in row 1, the column titles in row 2 and one row per list
// row in display order below them; every cell a string in Arial 9, every
// column as wide as its longest text. The workbook is an ".xlsx" file
// that the desktop's spreadsheet program opens.
#include <QString>
#include <functional>

namespace px {

class ReportList;

// Writes `list` into `file`. `pump` runs after each row's first column is
// written. False on any failure (nothing can be written, a row has fewer
// values than the list has columns); a file begun stays as far as it got.
bool ListDataToExcel(const ReportList& list, const QString& title, const QString& file,
                     const std::function<void()>& pump = {});

// A new, empty ".xlsx" file in the user's temporary directory; "" when
// none can be made.
QString NewExportFile();

}  // namespace px
