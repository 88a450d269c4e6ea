#include "console/reports/report_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <string>
#include <vector>

#include "console/reports/report_files.h"
#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "platform/group_files.h"

namespace px {

namespace {

// Closes the workbook on every way out.
struct Workbook {
  lxw_workbook* book = nullptr;
  ~Workbook() {
    if (book != nullptr) workbook_close(book);
  }
  bool close() {
    lxw_workbook* b = book;
    book = nullptr;
    return b != nullptr && workbook_close(b) == LXW_NO_ERROR;
  }
};

bool IsHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Whether "_xHHHH_" begins at `at`: the form a spreadsheet reads as an
// escaped character.
bool EscapeFormAt(const QString& text, qsizetype at) {
  if (at + 7 > text.size() || text[at] != u'_' || text[at + 1] != u'x' || text[at + 6] != u'_') return false;
  for (qsizetype i = at + 2; i < at + 6; ++i) {
    if (!IsHex(text[i])) return false;
  }
  return true;
}

}  // namespace

QString CellText(const QString& value) {
  // The underscore of a literal "_xHHHH_" is itself escaped ("_x005F"), so
  // the cell shows the text as it stands.
  static const QString kUnderscore = QStringLiteral("_x005F");
  // Appends value[i...] (one character, escaped as needed) to `out` when
  // `out` stays within `limit`; the characters taken, 0 when it would not.
  auto next = [&](qsizetype i, QString& out, qsizetype limit) -> qsizetype {
    const bool escape = EscapeFormAt(value, i);
    const qsizetype take = value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate() ? 2 : 1;
    if (out.size() + (escape ? kUnderscore.size() : 0) + take > limit) return 0;
    if (escape) out += kUnderscore;
    out += QStringView(value).mid(i, take);
    return take;
  };
  QString out;
  qsizetype i = 0;
  while (i < value.size()) {
    const qsizetype took = next(i, out, kCellCharacters);
    if (took == 0) break;
    i += took;
  }
  if (i == value.size()) return out;
  // Too long for a cell: cut to one character less, and the mark.
  out.clear();
  for (i = 0; i < value.size();) {
    const qsizetype took = next(i, out, kCellCharacters - 1);
    if (took == 0) break;
    i += took;
  }
  return out + QChar(kCutMark);
}

namespace {

// Writes one cell; a cell below the title widens its column to its text.
bool Put(lxw_worksheet* sheet, int row, int column, const QString& value, lxw_format* format,
         std::vector<double>& widths) {
  const QString text = CellText(value);
  const std::string utf8 = text.toStdString();
  if (worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), utf8.c_str(),
                             format) != LXW_NO_ERROR) {
    return false;
  }
  if (row == 0) return true;
  if (static_cast<std::size_t>(column) >= widths.size()) widths.resize(static_cast<std::size_t>(column) + 1, 0);
  // Arial 9 in character widths of the default font, with a little room.
  widths[static_cast<std::size_t>(column)] =
      std::max(widths[static_cast<std::size_t>(column)], static_cast<double>(text.size()) * 0.9 + 1.0);
  return true;
}

}  // namespace

QString NewExportFile() {
  QTemporaryFile file(GetTempDirPath() + QStringLiteral("/Parcelox-Report-XXXXXX.xlsx"));
  file.setAutoRemove(false);
  if (!file.open()) return {};
  return file.fileName();
}

namespace {

// Writes the workbook to `output`, a name the library opens when it closes
// the workbook.
bool WriteWorkbook(const ReportList& list, const QString& title, const std::string& output,
                   const std::function<void()>& pump) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  Workbook wb;
  wb.book = workbook_new_opt(output.c_str(), &options);
  if (wb.book == nullptr) return false;
  lxw_worksheet* sheet = workbook_add_worksheet(wb.book, "Parcelox-Report");
  lxw_format* font = workbook_add_format(wb.book);
  if (sheet == nullptr || font == nullptr) return false;
  format_set_font_name(font, "Arial");
  format_set_font_size(font, 9);

  std::vector<double> widths;
  const int columns = list.columnCount();
  if (!Put(sheet, 0, 0, title, font, widths)) return false;
  for (int c = 0; c < columns; ++c) {
    if (!Put(sheet, 1, c, list.titles().value(c), font, widths)) return false;
  }
  for (int r = 0; r < list.rows(); ++r) {
    const QStringList values = list.values(r);
    if (values.size() < columns) return false;
    for (int c = 0; c < columns; ++c) {
      if (!Put(sheet, r + 2, c, values[c], font, widths)) return false;
      if (c == 0 && pump) pump();
    }
  }
  for (int c = 0; c < columns; ++c) {
    const double w = widths[static_cast<std::size_t>(c)];
    if (worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, font) != LXW_NO_ERROR) {
      return false;
    }
  }
  return wb.close();
}

}  // namespace

bool ListDataToExcel(const ReportList& list, const QString& title, const QString& file,
                     const std::function<void()>& pump) {
  if (list.rows() > kSheetRows - 2) return false;
  const std::string path = toLocalPath(file);
  // The workbook goes into the file open here (never through a link put
  // under its name since), by the name the open file has in /proc.
  const int fd = open_group_file(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = WriteWorkbook(list, title, "/proc/self/fd/" + std::to_string(fd), pump);
  // Still the file under that name: what the caller opens is what was
  // written.
  struct stat written {
  }, named{};
  ok = ok && ::fstat(fd, &written) == 0 && ::lstat(path.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
       written.st_ino == named.st_ino;
  ::close(fd);
  return ok;
}

}  // namespace px
