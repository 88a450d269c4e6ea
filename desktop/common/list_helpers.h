#pragma once
// The list, grid and address helpers of the settings pages: deleting the
// selected entries of list boxes and string grids, sorting a grid, saving a
// memo to a file, comma lists to and from list boxes, and the check of an
// e-mail address typed by the user.
#include <QString>
#include <QStringList>
#include <string>

#include "desktop/common/text_codec.h"

class QListWidget;
class QPlainTextEdit;
class QTableWidget;
class QTextEdit;
class QWidget;

namespace px {

// String grids are QTableWidgets whose fixed row is the horizontal header:
// table row i is the grid's data row i + 1, and column 0 holds the row
// number as text.

// Adds an item that sorts ignoring case in a sorted list box (one with
// sorting enabled); equal but for case, the upper-case spelling first.
void AddListBoxItem(QListWidget* listBox, const QString& text);
// Deletes every selected item, from the last up; then selects the item now
// at the lowest deleted position (the last item when that is past the end)
// and enables `button`, or disables it when the list is empty. With nothing
// selected nothing is deleted and no item is selected.
void DeleteSelectedListItems(QListWidget* listBox, QWidget* button);
// Deletes the selected rows, from the bottom up: every row below moves its
// text (column 1) and its first action mark ("x" in column 2, 3 or 4) up by
// one, column 0 is renumbered. The grid keeps at least one (empty) row.
void DeleteSelectedGridRows(QTableWidget* grid);
// True when some row holds "x" in column 4.
bool GridHasForwardMark(const QTableWidget* grid);
// Sorts the rows by the text of `column` ignoring case (locale-aware),
// ascending when `direction` is not 0 and descending when it is 0, by
// exchanging whole rows; then renumbers column 0.
void SortGrid(QTableWidget* grid, int column, int direction);
// Replaces the file by the control's lines, each ended by CR LF, in the
// given encoding, written beside it and renamed into place (a reader sees
// the old file or the new one). False when it cannot be written.
[[nodiscard]] bool SaveListToFile(const QPlainTextEdit* memo, const QString& fileName,
                                  TextEncoding encoding = TextEncoding::Utf8);
[[nodiscard]] bool SaveListToFile(const QTextEdit* memo, const QString& fileName,
                                  TextEncoding encoding = TextEncoding::Utf8);
// Two list entries are one when they differ in case only (how the lists'
// Add checks compare names, and how a merge of two saves compares them);
// an entry held as std::string is UTF-8 text.
struct SameIgnoringCaseFn {
  bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) == 0; }
  bool operator()(const std::string& a, const std::string& b) const {
    return (*this)(QString::fromStdString(a), QString::fromStdString(b));
  }
};
inline constexpr SameIgnoringCaseFn SameIgnoringCase{};
// The text split at every comma, untrimmed: a trailing comma adds nothing,
// an empty text gives no parts (how CommaTextToListBox fills a list box).
QStringList CommaParts(const QString& text);
// The comma-separated parts of the text in order, trimmed of blanks; empty
// parts between commas stay, a trailing comma adds nothing, no quoting.
QStringList CommaTextToList(const QString& text);
void CommaTextToList(const QString& text, QStringList& list);
// The items of a text read as comma text (a string list's comma text): an
// item ends at a comma or, outside double quotes, at a blank, tab, line
// break or any other character up to " "; a run of those between items
// separates once; blanks after a comma are skipped; two commas in a row
// give an empty item, a trailing comma none; an item that begins with a
// double quote runs to the next lone double quote (two in a row stand for
// one) and may hold blanks and commas, or, without a closing quote, to the
// end of the text, less the last character of what it holds.
QStringList CommaTextItems(const QString& text);
// Clears the list box and adds the parts, untrimmed.
void CommaTextToListBox(const QString& text, QListWidget* listBox);
// The items in displayed order joined with ",".
QString ListBoxToCommaText(const QListWidget* listBox);
// "@" present, no "..", a non-empty part before the first "@", at least
// four characters with a "." after it, and only A-Z, a-z, 0-9, "-", "."
// and "_" in both parts.
bool IsValidEmailAddress(const QString& address);

}  // namespace px
