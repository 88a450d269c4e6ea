#pragma once
// The report generator's day files as the report viewer reads them, and the
// lists that hold them.
//
// A report file has one row per line; its fields are separated by " ;": the
// reader splits at each ";" and drops the one character in front of it,
// and the last field runs to the end of the line. In a numbered list the
// first column is a running number (1, 2, ... over every row the list was
// given since it was last emptied) and the fields follow; otherwise the
// first field is the first column. "Attdetails.txt" gets one more value,
// the extension of its file name (the text after the name's first ".").
//
// A list holds its rows compactly (each line's bytes as read, in large
// blocks, split into values when a value is asked for) and shows them
// through a table model, so a day of a million mails fits in little more
// memory than its file; sorting orders a permutation of the rows and never
// moves them.
#include <QAbstractTableModel>
#include <QCollator>
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace px {

// How a column sorts.
enum class RowOrder { kText, kNumber, kDate };

class ReportList : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ReportList(bool numbered, QObject* parent = nullptr);

  bool numbered() const { return numbered_; }
  // The column titles; their count is the model's column count.
  void setTitles(const QStringList& titles);
  const QStringList& titles() const { return titles_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Empties the list (the running number starts at 1 again).
  void clear();
  int rows() const { return static_cast<int>(order_.size()); }
  // How many values row `row` (in display order) has, its first column
  // included.
  int valueCount(int row) const;
  // Value `column` of row `row` in display order (column 0 is the running
  // number or the first field); nullopt when the row lacks it.
  std::optional<QString> value(int row, int column) const;
  // The same as stored bytes; the running number is not stored.
  std::optional<std::string_view> rawValue(int row, int column) const;

  // All values of a row in display order, its first column included.
  QStringList values(int row) const;

  // Appending rows: a line of a report file as read (without its line
  // end); `attachments` when it came from "Attdetails.txt". Rows added
  // between beginAppend and endAppend are announced to the views at
  // endAppend.
  void beginAppend();
  void appendLine(std::string_view line, bool attachments);
  void endAppend();
  // Room for `rows` more rows, so a large file does not grow the row tables
  // by doubling them.
  void reserveMore(std::size_t rows);

  // Stable sort of the display order by `column`; descending reverses the
  // comparison (equal rows keep their order either way).
  void sortBy(int column, RowOrder order, bool ascending);
  // The first row in display order whose values, trimmed, equal `keys`
  // (column, text) exactly; -1 when none does.
  int findRow(const std::vector<std::pair<int, QString>>& keys) const;

 private:
  static constexpr std::uint32_t kAttachmentsBit = 0x80000000u;
  std::string_view line(std::uint32_t row) const;
  // The stored values of a row (after its running number).
  std::vector<std::string_view> fields(std::uint32_t row) const;
  std::optional<std::string_view> raw(std::uint32_t row, int column) const;

  bool numbered_;
  QStringList titles_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> blockSizes_;
  std::size_t blockUsed_ = 0;
  std::vector<std::uint64_t> loc_;    // block << 32 | offset of each stored line
  std::vector<std::uint32_t> len_;    // its length, kAttachmentsBit for Attdetails.txt
  std::vector<std::uint32_t> order_;  // display row -> stored row
  int appendFrom_ = -1;
};

// Text of report bytes: UTF-8 when valid, otherwise Windows-1252.
QString ReportText(std::string_view bytes);

// Called by the reader between lines; false stops the read.
using ReadPump = std::function<bool()>;

// Appends the rows of one report file (readfiles). `pump` is called at
// least every 50 ms and before the first line; a missing or unreadable
// file adds nothing. A numbered list ends at a line whose first field is
// empty.
void ReadReportFile(const QString& path, ReportList& list, const ReadPump& pump);

// The values of one line (after the running number in a numbered list),
// views into the line; `end` is set, with no values, when the line ends a
// numbered list's read.
std::vector<std::string_view> SplitReportLine(std::string_view line, bool numbered, bool attachments, bool& end);

// Row comparisons of the report lists: negative, zero or positive. A
// strict weak order: numbers and dates compare by value, and values that
// are no number or date come after every valid one and among themselves by
// text; a missing value comes after every present one.
int CompareRowNumber(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);
int CompareRowDate(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);
int CompareRowText(const QCollator& collator, const std::optional<QString>& a, const std::optional<QString>& b);

// A decimal integer (blanks around it allowed); nullopt otherwise.
std::optional<std::int64_t> ReportNumber(std::string_view text);
// The date of a report's "mm/dd/yyyy" text (month at characters 1-2, day
// at 4-5, year at 7-10, any single character between, blanks around
// allowed); invalid otherwise.
QDate ReportDate(std::string_view text);
// The date of a day folder's name "dd-mm-yyyy" (blanks around allowed);
// invalid when the name is not one.
QDate FolderDate(const QString& name);
// A day folder's name.
QString FolderName(const QDate& day);

}  // namespace px
