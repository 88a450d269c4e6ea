#pragma once
// The spreadsheet export of a report list: one worksheet "Parcelox-Report"
// with the title in row 1, the column titles in row 2 and one row per list
// row in display order below them; every cell a string in Arial 9, every
// column as wide as its longest text. The workbook is an ".xlsx" file
// that the desktop's spreadsheet program opens.
//
// No value stops an export: one longer than a cell holds is cut, text that
// looks like the format's own escapes is escaped.
#include <QString>
#include <functional>

namespace px {

class ReportList;

// The characters a spreadsheet cell holds at most.
inline constexpr qsizetype kCellCharacters = 32767;
// The rows of a worksheet.
inline constexpr int kSheetRows = 1048576;

// A value as its cell holds it: a literal "_xHHHH_" escaped as the format
// wants it, and a value longer than a cell cut to the cell's length with
// "…" as its last character.
QString CellText(const QString& value);

// Writes `list` into `file`. `pump` runs after each row's first column is
// written. False on any failure (nothing can be written, a row has fewer
// values than the list has columns, more rows than a worksheet holds); the
// caller removes what was begun.
bool ListDataToExcel(const ReportList& list, const QString& title, const QString& file,
                     const std::function<void()>& pump = {});

// A new, empty ".xlsx" file in the user's temporary directory; "" when
// none can be made.
QString NewExportFile();

}  // namespace px
