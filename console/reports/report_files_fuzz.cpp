// libFuzzer target: the report viewer's reading of the report generator's
// day files. Their values are text a mail's sender chose (subjects,
// addresses, attachment names), so a file is read as any bytes. The first
// input byte chooses the list (bit 0: numbered, bit 1: "Attdetails.txt",
// bits 2-4: the list's room); the rest is the file, where "\xff" N C stands
// for N * 1024 bytes C, so short inputs reach the long lines that are cut.
//
// The stored rows must be the file's lines as the reader defines them: a
// line of at most kReportValueBytes bytes as it is (less a "\r" before its
// end), a longer one with each value either whole or cut (a prefix of it,
// marked), never more than one cut field's worth of values past the kept
// ones. The list's values, its field look-ups and its sort orders agree
// with splitting the stored line.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/reports/report_files.h"
#include "console/reports/report_sort.h"
#include "platform/testsupport.h"

using namespace px;

namespace {

// Enough for a few long lines; more only slows the run.
constexpr std::size_t kExpandedBytes = std::size_t{1} << 20;

std::string Expand(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xff && i + 2 < in.size() && out.size() < kExpandedBytes) {
      out.append(static_cast<std::size_t>(static_cast<unsigned char>(in[i + 1])) * 1024, in[i + 2]);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::vector<std::string_view> Values(std::string_view line, bool attachments) {
  bool end = false;
  return SplitReportLine(line, false, attachments, end);
}

// The lines of the file as the reader takes them: split at "\n", a "\r"
// before it dropped, a numbered list's read ended at a line whose first
// field is empty.
std::vector<std::string_view> Lines(std::string_view file, bool numbered, std::size_t room) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t nl = file.find('\n');
    std::string_view line = file.substr(0, nl);
    file.remove_prefix(nl == std::string_view::npos ? file.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (numbered) {
      const std::size_t semi = line.find(';');
      if (semi == std::string_view::npos || semi < 2) break;
    }
    if (lines.size() == room) break;
    lines.push_back(line);
  }
  return lines;
}

// A stored line against the line read: the same, or (a line longer than
// kReportValueBytes) its values each whole or cut and marked, and past
// kReportKeptFields values nothing more (no list has as many columns).
// Tells whether a value was cut and whether the line was longer than the
// limit.
struct Kept {
  bool cut = false, long_line = false;
};
Kept CheckStored(std::string_view line, std::string_view stored) {
  Kept kept_as;
  if (line.size() <= kReportValueBytes) {
    if (stored != line) __builtin_trap();
    return kept_as;
  }
  const auto want = Values(line, false);
  const auto got = Values(stored, false);
  const std::size_t kept = static_cast<std::size_t>(kReportKeptFields);
  if (got.empty() || got.size() > want.size() || (got.size() < want.size() && got.size() != kept + 1)) __builtin_trap();
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::string_view v = got[i];
    const std::size_t nl = v.find('\n');
    if (nl != std::string_view::npos) {
      if (nl != v.size() - 1) __builtin_trap();
      v.remove_suffix(1);
      if (want[i].size() <= kReportValueBytes || v.size() > kReportValueBytes || v.size() + 3 < kReportValueBytes)
        __builtin_trap();
      if (want[i].substr(0, v.size()) != v) __builtin_trap();
      kept_as.cut = true;
    } else if (v != want[i] && !(i == kept && v.empty())) {
      __builtin_trap();
    }
  }
  kept_as.long_line = true;
  return kept_as;
}

// A look-up finds its field from the line's start: the first fields and the
// last are asked for, not every one of a line of thousands.
bool Probed(int i, int count) { return i < 24 || i == count - 1; }

// The look-ups of one stored line agree with splitting it.
void CheckFields(std::string_view stored, bool attachments) {
  const auto values = Values(stored, attachments);
  const int count = ReportFieldCount(stored, attachments);
  if (count != static_cast<int>(values.size())) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    if (!Probed(i, count)) continue;
    const auto field = ReportField(stored, attachments, i);
    if (!field || *field != values[static_cast<std::size_t>(i)]) __builtin_trap();
    (void)ValueText(*field);
    (void)ReportNumber(*field);
    const QDate date = ReportDate(*field);
    if (date.isValid() != ReportDateKey(*field).has_value()) __builtin_trap();
  }
  if (ReportField(stored, attachments, count) || ReportField(stored, attachments, -1)) __builtin_trap();
}

template <typename Compare>
void CheckOrderRule(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b, Compare cmp) {
  const int ab = cmp(a, b), ba = cmp(b, a);
  if (ab != -ba || cmp(a, a) != 0) __builtin_trap();
}

bool IsPermutation(std::vector<std::uint32_t> order, std::size_t rows) {
  if (order.size() != rows) return false;
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < rows; ++i) {
    if (order[i] != i) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test::TempDir tmp("report-files-fuzz");
  if (size < 1) return 0;
  const bool numbered = (data[0] & 1) != 0;
  const bool attachments = (data[0] & 2) != 0;
  const std::size_t room = ((data[0] >> 2) & 7) == 7 ? 3 : 1000000;
  const std::string file = Expand(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string path = tmp.str() + (attachments ? "/Attdetails.txt" : "/Details.txt");
  if (!test::write_file(path, file)) __builtin_trap();

  ReportRows rows;
  const LoadOutcome outcome = LoadReportRows(QString::fromStdString(path), numbered, room, rows, nullptr);
  const std::vector<std::string_view> lines = Lines(file, numbered, room);
  if (outcome.result != LoadResult::kRead && outcome.result != LoadResult::kFull) __builtin_trap();
  if (rows.size() != lines.size()) __builtin_trap();
  bool cut = false, long_line = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string_view stored = rows.line(r);
    if (rows.attachments(r) != attachments) __builtin_trap();
    const Kept kept = CheckStored(lines[r], stored);
    cut = cut || kept.cut;
    long_line = long_line || kept.long_line;
    CheckFields(stored, attachments);
  }
  // A value kept cut is said; the read says so only where a line was long
  // (a line without ";" has one value, empty, whatever its length).
  if ((cut && !outcome.cut) || (outcome.cut && !long_line)) __builtin_trap();

  // A line appended on its own is stored as the reader stores it.
  ReportList single(numbered);
  for (std::size_t r = 0; r < rows.size() && r < 4; ++r) {
    single.appendLine(lines[r], attachments);
    if (single.stored().line(r) != rows.line(r)) __builtin_trap();
  }

  ReportList list(numbered);
  QStringList titles;
  for (int c = 0; c < 8; ++c) titles << QString::number(c);
  list.setTitles(titles);
  list.appendRows(std::move(rows));
  if (static_cast<std::size_t>(list.rows()) != lines.size()) __builtin_trap();
  const int shown = std::min(list.rows(), 64);
  for (int r = 0; r < shown; ++r) {
    const QStringList values = list.values(r);
    if (values.size() != list.valueCount(r)) __builtin_trap();
    for (int c = 0; c < values.size(); ++c) {
      if (!Probed(c, static_cast<int>(values.size()))) continue;
      const std::optional<QString> v = list.value(r, c);
      if (!v || *v != values[c]) __builtin_trap();
      (void)list.data(list.index(r, std::min(c, 7)));
    }
    if (list.value(r, static_cast<int>(values.size()))) __builtin_trap();
  }
  for (int r = 0; r + 1 < shown; ++r) {
    for (int c = 0; c < 3; ++c) {
      const auto a = list.rawValue(r, c), b = list.rawValue(r + 1, c);
      CheckOrderRule(a, b, CompareRowNumber);
      CheckOrderRule(a, b, CompareRowDate);
    }
  }
  if (list.rows() <= 2000) {
    int column = 0;
    for (const RowOrder order : {RowOrder::kText, RowOrder::kNumber, RowOrder::kDate}) {
      const std::vector<std::uint32_t> sorted = SortedOrder(list, column, order, column != 1);
      if (!IsPermutation(sorted, static_cast<std::size_t>(list.rows()))) __builtin_trap();
      ++column;
    }
    SortReportList(list, 1, RowOrder::kText, true);
    if (list.rows() > 0 && list.findRow({{1, QStringLiteral("x")}}) < -1) __builtin_trap();
  }
  return 0;
}
