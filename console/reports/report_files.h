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
// through a table model; sorting orders a permutation of the rows and never
// moves them (report_sort.h). Whatever a file holds, a list's memory stays
// in proportion to it and bounded: a value longer than kReportValueBytes is
// kept cut (its text then ends in "…"), a cut line keeps its first
// kReportKeptFields values, and a list holds at most kReportListRows rows.
// A cell shows at most kReportShownChars characters of its value.
//
// Reading runs on any thread (LoadReportRows fills a ReportRows that the
// window thread then hands to its list); the list itself belongs to the
// window thread, and other threads only read it while nothing changes it.
#include <QAbstractTableModel>
#include <QCollator>
#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace px {

// A value longer than this (in bytes) is kept cut to it.
inline constexpr std::size_t kReportValueBytes = 65536;
// A line with a value cut keeps this many values; the rest of it is dropped
// (no list has as many columns).
inline constexpr int kReportKeptFields = 16;
// The rows one list holds; a file with more gives its first rows only.
inline constexpr int kReportListRows = 4'000'000;
// A cell shows this many characters of its value at most.
inline constexpr int kReportShownChars = 1000;
// How a value cut on reading ends in its text.
inline constexpr char16_t kCutMark = u'\u2026';

// The stored lines of a list, in the order read.
class ReportRows {
 public:
  ReportRows() = default;
  ReportRows(ReportRows&&) noexcept = default;
  ReportRows& operator=(ReportRows&&) noexcept = default;
  ReportRows(const ReportRows&) = delete;
  ReportRows& operator=(const ReportRows&) = delete;

  std::size_t size() const { return loc_.size(); }
  bool empty() const { return loc_.empty(); }
  std::string_view line(std::size_t row) const;
  bool attachments(std::size_t row) const { return (len_[row] & kAttachmentsBit) != 0; }
  // A line as stored (read lines are already cut to the limits above).
  void append(std::string_view line, bool attachments);
  // Moves the rows of `more` behind these.
  void take(ReportRows&& more);
  void reserve(std::size_t rows);
  void clear();

 private:
  static constexpr std::uint32_t kAttachmentsBit = 0x80000000u;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> blockSizes_;
  std::size_t blockUsed_ = 0;
  std::vector<std::uint64_t> loc_;  // block << 32 | offset of each line
  std::vector<std::uint32_t> len_;  // its length, kAttachmentsBit for Attdetails.txt
};

// What a read did.
enum class LoadResult {
  kRead,        // to the end (or to a numbered list's empty first field)
  kMissing,     // the file does not exist: nothing read
  kUnreadable,  // it cannot be opened (no regular file, no right): nothing read, `why` says why
  kCancelled,   // stopped from outside; the rows read so far are kept
  kFull,        // the list's room ran out; the rows that fitted are kept
  kNoMemory,    // memory ran out; the rows read so far are kept
  kReadError,   // reading failed part way; the rows read so far are kept
};

struct LoadOutcome {
  LoadResult result = LoadResult::kRead;
  bool cut = false;      // a value was longer than kReportValueBytes
  bool nul = false;      // the file holds a NUL byte: no text the generator writes
  bool unended = false;  // its last line has no line end: the file was cut short
  QString why;           // kUnreadable: the reason in words
};

// Shared by a read on another thread and the window that waits for it.
struct LoadControl {
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};   // bytes read so far
  std::atomic<std::int64_t> total{0};  // the file's size
};

// Reads the rows of one report file into `out` (readfiles): at most `room`
// rows, each line cut to the limits above. A numbered list's read ends at a
// line whose first field is empty. A file in a day folder that is a link
// planted in a folder others can write is not read (kUnreadable). Any
// thread; `control` may be null.
LoadOutcome LoadReportRows(const QString& path, bool numbered, std::size_t room, ReportRows& out, LoadControl* control);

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
  // The display text of a cell: its value, at most kReportShownChars
  // characters of it (then "…").
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Empties the list (the running number starts at 1 again).
  void clear();
  int rows() const { return static_cast<int>(shown_); }
  // Rows it can still take.
  std::size_t room() const { return static_cast<std::size_t>(kReportListRows) - rows_.size(); }
  // How many values row `row` (in display order) has, its first column
  // included.
  int valueCount(int row) const;
  // Value `column` of row `row` in display order (column 0 is the running
  // number or the first field); nullopt when the row lacks it. A value cut
  // on reading ends in kCutMark.
  std::optional<QString> value(int row, int column) const;
  // The same as stored bytes (a cut value ends in "\n"); the running number
  // is not stored.
  std::optional<std::string_view> rawValue(int row, int column) const;
  // All values of a row in display order, its first column included.
  QStringList values(int row) const;

  // The stored row shown at display row `row`, and the stored rows.
  std::uint32_t storedRow(int row) const {
    return order_.empty() ? static_cast<std::uint32_t>(row) : order_[static_cast<std::size_t>(row)];
  }
  const ReportRows& stored() const { return rows_; }
  // The stored value of a column of a stored row.
  std::optional<std::string_view> storedValue(std::uint32_t stored, int column) const;

  // Appends rows read from a file (LoadReportRows keeps to room()). The
  // views hear of them a quarter of a million at a time, with `between`
  // called in between, so a window is never long busy with them. On
  // std::bad_alloc the list stays as it was.
  void appendRows(ReportRows&& more, const std::function<void()>& between = {});
  // Appends one line of a report file as read (without its line end);
  // `attachments` when it came from "Attdetails.txt".
  void appendLine(std::string_view line, bool attachments);

  // Shows the rows in `order` (display row -> stored row, a permutation of
  // the rows; report_sort.h makes it), keeping the selection on its rows.
  void applyOrder(std::vector<std::uint32_t> order);
  // The first row in display order whose values, trimmed, equal `keys`
  // (column, text) exactly; -1 when none does.
  int findRow(const std::vector<std::pair<int, QString>>& keys) const;

 private:
  bool numbered_;
  QStringList titles_;
  ReportRows rows_;
  std::size_t shown_ = 0;             // the rows the views know of
  std::vector<std::uint32_t> order_;  // display row -> stored row; empty: as stored
};

// Text of report bytes: UTF-8 when valid, otherwise Windows-1252.
QString ReportText(std::string_view bytes);
// The text of a stored value: a cut value's "\n" becomes kCutMark.
QString ValueText(std::string_view stored);

// Called by the reader between lines; false stops the read.
using ReadPump = std::function<bool()>;

// Appends the rows of one report file to `list`: the file is read on
// another thread while `pump` is called on this one, before the read and
// then at least every 50 ms (false stops the read; the rows read so far
// are kept). A missing or unreadable file adds nothing. `control`, when
// given, shows the read's progress to the pump.
LoadOutcome ReadReportFile(const QString& path, ReportList& list, const ReadPump& pump, LoadControl* control = nullptr);

// The values of one line (after the running number in a numbered list),
// views into the line; `end` is set, with no values, when the line ends a
// numbered list's read.
std::vector<std::string_view> SplitReportLine(std::string_view line, bool numbered, bool attachments, bool& end);
// Value `field` of a stored line (as SplitReportLine gives them, numbered
// or not), without splitting the rest; nullopt when the line has fewer.
std::optional<std::string_view> ReportField(std::string_view line, bool attachments, int field);
// How many values SplitReportLine gives for a stored line.
int ReportFieldCount(std::string_view line, bool attachments);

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
// The same as yyyymmdd; nullopt when invalid.
std::optional<int> ReportDateKey(std::string_view text);
// The date of a day folder's name "dd-mm-yyyy" (blanks around allowed);
// invalid when the name is not one.
QDate FolderDate(const QString& name);
// A day folder's name.
QString FolderName(const QDate& day);

}  // namespace px
