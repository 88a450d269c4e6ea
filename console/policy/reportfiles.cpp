/*
 * Loads report files, one line per row with fields parted by semicolons, into a table model. The
 * model keeps the raw bytes of each line and splits and decodes them when a value is asked for.
 * ReadReportFile drives the filling: beginAppend, a run of appendLine calls, then endAppend, which
 * is when the views hear of the rows. Sorting rearranges order_, the map from display row to
 * stored row, and leaves the stored lines where they are. Public row numbers are display rows;
 * line, fields and raw take stored ones.
 */
#include "console/policy/reportfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>

#include "desktop/common/textcodec.h"
#include "desktop/common/localpath.h"

namespace px {

namespace {

// Values go into blocks of this size; a longer row gets a block of its own.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// The reader lets the window work at least this often.
constexpr qint64 kPumpMs = 50;

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text before a ";" less its last character (the blank the generator
// writes there).
std::string_view BeforeSeparator(std::string_view text) {
  if (!text.empty()) text.remove_suffix(1);
  return text;
}

// Brought down to -1, 0 or 1, so sortBy can multiply the result by its sign.
int CompareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The shared rule of the number and date comparisons: valid values by
// their key, invalid ones after them by text, missing ones last.
template <typename Key, typename Read>
int CompareKeyed(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b, Read read) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  // Example for numbers: "9", "12", "n/a", missing is the ascending order. 9 and 12 compare by
  // value, "n/a" has no key and follows them, and a row without the field comes last.
  const std::optional<Key> ka = read(*a), kb = read(*b);
  if (ka && kb) return *ka < *kb ? -1 : (*kb < *ka ? 1 : 0);
  if (ka || kb) return ka ? -1 : 1;
  return CompareBytes(*a, *b);
}

// Packs the date so that integer order is date order: 03/14/2003 becomes 20030314. The time of day
// is not part of it, so two mails of one day compare equal.
std::optional<int> DateKey(std::string_view text) {
  const QDate d = ReportDate(text);
  if (!d.isValid()) return std::nullopt;
  return d.year() * 10000 + d.month() * 100 + d.day();
}

// Gives -1 when the text is too short or either character is no ASCII digit.
int TwoDigits(std::string_view s, std::size_t at) {
  if (s.size() < at + 2) return -1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

std::optional<std::int64_t> ReportNumber(std::string_view text) {
  text = Trimmed(text);
  // from_chars takes a leading minus but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12 KB" is no number, nor is a value too large for 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

QDate ReportDate(std::string_view text) {
  text = Trimmed(text);
  if (text.size() < 10) return {};
  // Month first, by fixed positions: "03/14/2003 10:15:00" gives month 03, day 14, and year 20 and
  // 03 joined to 2003. The characters between the parts are not looked at. A month of 13 passes
  // here but makes an invalid QDate.
  const int month = TwoDigits(text, 0), day = TwoDigits(text, 3);
  const int high = TwoDigits(text, 6), low = TwoDigits(text, 8);
  if (month < 0 || day < 0 || high < 0 || low < 0) return {};
  // Only the first ten characters count (a mail's date goes on with its time).
  return QDate(high * 100 + low, month, day);
}

// Day first, unlike ReportDate: "14-03-2003" is 14 March. An invalid date is returned for names of
// another shape.
QDate FolderDate(const QString& name) {
  const QString t = name.trimmed();
  if (t.size() != 10 || t[2] != u'-' || t[5] != u'-') return {};
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    // isDigit also accepts the digits of other scripts; the second test keeps to ASCII.
    if (!t[i].isDigit() || t[i].unicode() > 0x7f) return {};
  }
  return QDate(t.mid(6, 4).toInt(), t.mid(3, 2).toInt(), t.mid(0, 2).toInt());
}

QString FolderName(const QDate& day) { return day.toString(QStringLiteral("dd-MM-yyyy")); }

QString ReportText(std::string_view bytes) {
  // ASCII bytes map one to one through Latin-1, so the common case skips decodeText.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return decodeText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))).text;
}

int CompareRowNumber(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return CompareKeyed<std::int64_t>(a, b, ReportNumber);
}

int CompareRowDate(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return CompareKeyed<int>(a, b, DateKey);
}

int CompareRowText(const QCollator& collator, const std::optional<QString>& a, const std::optional<QString>& b) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  const int c = collator.compare(*a, *b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Lines

std::vector<std::string_view> SplitReportLine(std::string_view line, bool numbered, bool attachments, bool& end) {
  // The values are views into the caller's line and last no longer than its bytes. "12 ;ann
  // ;Lunch?" gives "12", "ann" and "Lunch?": fields before a semicolon lose their last character,
  // the final one is kept whole.
  std::vector<std::string_view> values;
  end = false;
  const std::size_t first = line.find(';');
  const std::string_view head =
      first == std::string_view::npos ? std::string_view() : BeforeSeparator(line.substr(0, first));
  std::string_view rest = first == std::string_view::npos ? line : line.substr(first + 1);
  // Empty as well when a single character stands before the semicolon, since BeforeSeparator
  // removes it.
  if (numbered && head.empty()) {
    end = true;
    return values;
  }
  values.push_back(head);
  std::string_view extension;
  // The extension comes from the second field and starts after its first dot: "report.doc " gives
  // "doc", "a.tar.gz " gives "tar.gz". It is added below as the row's last value, so its column
  // depends on how many fields the line has.
  if (attachments) {
    const std::size_t semi = rest.find(';');
    const std::string_view name =
        semi == std::string_view::npos ? std::string_view() : BeforeSeparator(rest.substr(0, semi));
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) extension = name.substr(dot + 1);
  }
  if (first != std::string_view::npos) {
    for (;;) {
      const std::size_t next = rest.find(';');
      if (next == std::string_view::npos) {
        values.push_back(rest);
        break;
      }
      values.push_back(BeforeSeparator(rest.substr(0, next)));
      rest.remove_prefix(next + 1);
    }
  }
  if (attachments) values.push_back(extension);
  return values;
}

void ReadReportFile(const QString& path, ReportList& list, const ReadPump& pump) {
  // Asked before the file is opened, so a pump that says no here leaves the list untouched.
  if (pump && !pump()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const bool attachments = QFileInfo(path).fileName().toUpper() == u"ATTDETAILS.TXT";
  const bool numbered = list.numbered();
  QElapsedTimer clock;
  clock.start();
  // The start of a line whose end lies in a later chunk.
  std::string carry;
  std::vector<char> buffer(std::size_t{1} << 20);
  bool done = false;
  list.beginAppend();
  // One line: false ends the read (a numbered list's line without its
  // first field).
  auto take = [&](std::string_view line) {
    // Done on the joined line, so a CR and LF that fall into different chunks still count as one
    // line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (numbered) {
      const std::size_t semi = line.find(';');
      // The same test as SplitReportLine's end: with fewer than two characters before the
      // semicolon the first field is empty. It stops the whole read, not just this line.
      if (semi == std::string_view::npos || semi < 2) return false;
    }
    list.appendLine(line, attachments);
    return true;
  };
  std::size_t lines = 0;
  bool first = true;
  while (!done) {
    const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (got <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (first) {
      // The row tables sized from the first chunk's lines.
      first = false;
      const auto newlines = static_cast<double>(std::count(chunk.begin(), chunk.end(), '\n'));
      // Lines in this chunk times file size over chunk size, plus 2 percent: 7,000 lines in the
      // first 1 MiB of a 10 MiB file reserve about 71,400 rows. A wrong guess costs memory or a
      // regrowth, not rows.
      const double scale = static_cast<double>(file.size()) / static_cast<double>(chunk.size()) * 1.02;
      list.reserveMore(static_cast<std::size_t>(newlines * scale) + 1);
    }
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        carry.append(chunk);
        break;
      }
      bool more;
      if (!carry.empty()) {
        carry.append(chunk.substr(0, nl));
        more = take(carry);
        // appendLine has copied the bytes by now, so the buffer can be used again.
        carry.clear();
      } else {
        more = take(chunk.substr(0, nl));
      }
      chunk.remove_prefix(nl + 1);
      if (!more) {
        done = true;
        break;
      }
      // The window works between lines, at least every 50 ms.
      if ((++lines & 255) == 0 && clock.elapsed() >= kPumpMs / 2) {
        // The views must know of the rows so far before the pump lets them paint. If the pump then
        // stops the read, those rows stay and no append is left open.
        list.endAppend();
        if (pump && !pump()) return;
        clock.restart();
        list.beginAppend();
      }
    }
  }
  // A last line without a newline is still waiting in carry.
  if (!done && !carry.empty()) take(carry);
  list.endAppend();
}

// ---------------------------------------------------------------------------
// The list

ReportList::ReportList(bool numbered, QObject* parent) : QAbstractTableModel(parent), numbered_(numbered) {}

// The titles set the column count, hence a full reset rather than a header change.
void ReportList::setTitles(const QStringList& titles) {
  beginResetModel();
  titles_ = titles;
  endResetModel();
}

int ReportList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows(); }

int ReportList::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant ReportList::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  std::optional<QString> v = value(index.row(), index.column());
  // A row with fewer fields than there are titles shows blank cells.
  if (!v) return {};
  return *v;
}

QVariant ReportList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size()) {
    return titles_[section];
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

void ReportList::clear() {
  beginResetModel();
  blocks_.clear();
  blockSizes_.clear();
  blockUsed_ = 0;
  // Given back, not only emptied.
  std::vector<std::uint64_t>().swap(loc_);
  std::vector<std::uint32_t>().swap(len_);
  std::vector<std::uint32_t>().swap(order_);
  endResetModel();
}

std::string_view ReportList::line(std::uint32_t row) const {
  // The upper 32 bits are the block and the lower 32 the offset in it: 0x200000010 is block 2,
  // offset 16. The length shares its word with the attachments flag, which is masked off.
  const std::uint64_t at = loc_[row];
  return std::string_view(blocks_[at >> 32].get() + (at & 0xffffffffu), len_[row] & ~kAttachmentsBit);
}

std::vector<std::string_view> ReportList::fields(std::uint32_t row) const {
  bool end = false;
  // Split as not numbered, so a stored row is not cut short at an empty first field.
  return SplitReportLine(line(row), false, (len_[row] & kAttachmentsBit) != 0, end);
}

std::optional<std::string_view> ReportList::raw(std::uint32_t row, int column) const {
  // In a numbered list column 0 is the running number, which is not in the line; the line's first
  // field is column 1.
  const int field = numbered_ ? column - 1 : column;
  if (field < 0) return std::nullopt;
  const std::vector<std::string_view> f = fields(row);
  if (field >= static_cast<int>(f.size())) return std::nullopt;
  return f[static_cast<std::size_t>(field)];
}

int ReportList::valueCount(int row) const {
  if (row < 0 || row >= rows()) return 0;
  return static_cast<int>(fields(order_[static_cast<std::size_t>(row)]).size()) + (numbered_ ? 1 : 0);
}

std::optional<std::string_view> ReportList::rawValue(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  return raw(order_[static_cast<std::size_t>(row)], column);
}

std::optional<QString> ReportList::value(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  const std::uint32_t stored = order_[static_cast<std::size_t>(row)];
  // Taken from the stored row, so a line keeps its number however the list is sorted.
  if (numbered_ && column == 0) return QString::number(stored + 1);
  const std::optional<std::string_view> bytes = raw(stored, column);
  if (!bytes) return std::nullopt;
  return ReportText(*bytes);
}

QStringList ReportList::values(int row) const {
  QStringList out;
  if (row < 0 || row >= rows()) return out;
  const std::uint32_t stored = order_[static_cast<std::size_t>(row)];
  if (numbered_) out << QString::number(stored + 1);
  for (std::string_view v : fields(stored)) out << ReportText(v);
  return out;
}

void ReportList::beginAppend() { appendFrom_ = rows(); }

void ReportList::appendLine(std::string_view text, bool attachments) {
  const std::size_t size = text.size();
  // A line is not split over two blocks; the unused end of the old block is given up. Blocks stay
  // where they are as more are added, so views into stored lines remain good until clear.
  if (blocks_.empty() || blockUsed_ + size > blockSizes_.back()) {
    const std::size_t block = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    blockSizes_.push_back(block);
    blockUsed_ = 0;
  }
  if (size != 0) std::memcpy(blocks_.back().get() + blockUsed_, text.data(), size);
  loc_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | blockUsed_);
  len_.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(size, ~kAttachmentsBit)) |
                 (attachments ? kAttachmentsBit : 0));
  blockUsed_ += size;
  // New rows go to the end of the display order, whatever sort was made before.
  order_.push_back(static_cast<std::uint32_t>(loc_.size() - 1));
}

void ReportList::reserveMore(std::size_t rows) {
  loc_.reserve(loc_.size() + rows);
  len_.reserve(len_.size() + rows);
  order_.reserve(order_.size() + rows);
}

void ReportList::endAppend() {
  // Without an open append there is nothing to announce, so a second call does no harm.
  if (appendFrom_ < 0) return;
  const int from = appendFrom_;
  appendFrom_ = -1;
  // beginInsertRows must not be given an empty range.
  if (rows() <= from) return;
  // The rows are in place already; the views hear of them now.
  beginInsertRows(QModelIndex(), from, rows() - 1);
  endInsertRows();
}

void ReportList::sortBy(int column, RowOrder order, bool ascending) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint32_t> storedOf;
  storedOf.reserve(static_cast<std::size_t>(before.size()));
  // Selections and the like are remembered by stored row, since display rows are about to change.
  for (const QModelIndex& i : before) storedOf.push_back(order_[static_cast<std::size_t>(i.row())]);

  // The sign turns the whole comparison round, so descending puts missing values first, then
  // invalid ones. Equal rows keep their present order either way: sorting by subject and then by
  // size leaves rows of one size in subject order.
  const int sign = ascending ? 1 : -1;
  const std::size_t count = loc_.size();
  if (numbered_ && column == 0) {
    // The running number: the stored order.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sign * (a < b ? -1 : (b < a ? 1 : 0)) < 0; });
  } else if (order == RowOrder::kText) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Decoded once per row here, not at each comparison.
    std::vector<std::optional<QString>> keys(count);
    for (std::uint32_t r = 0; r < count; ++r) {
      if (const auto b = raw(r, column)) keys[r] = ReportText(*b);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return sign * CompareRowText(collator, keys[a], keys[b]) < 0;
    });
  } else {
    // Keys read once: the value of a valid one, else the row's text.
    enum : std::uint8_t { kValid, kInvalid, kMissing };
    // For a valid row values holds its key, for an invalid one the place of its text in texts.
    // Missing rows are told by kind alone.
    std::vector<std::int64_t> values(count);
    std::vector<std::uint8_t> kinds(count);
    std::vector<std::string_view> texts;
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::optional<std::string_view> b = raw(r, column);
      std::optional<std::int64_t> v;
      if (b && order == RowOrder::kNumber) {
        v = ReportNumber(*b);
      } else if (const std::optional<int> d = b ? DateKey(*b) : std::nullopt) {
        v = *d;
      }
      if (!b) {
        kinds[r] = kMissing;
      } else if (v) {
        kinds[r] = kValid;
        values[r] = *v;
      } else {
        kinds[r] = kInvalid;
        values[r] = static_cast<std::int64_t>(texts.size());
        texts.push_back(*b);
      }
    }
    auto compare = [&](std::uint32_t a, std::uint32_t b) {
      // The order of the enumerators does the ranking: valid, invalid, missing, as in
      // CompareKeyed.
      if (kinds[a] != kinds[b]) return kinds[a] < kinds[b] ? -1 : 1;
      if (kinds[a] == kValid) return values[a] < values[b] ? -1 : (values[b] < values[a] ? 1 : 0);
      if (kinds[a] == kInvalid) {
        return CompareBytes(texts[static_cast<std::size_t>(values[a])], texts[static_cast<std::size_t>(values[b])]);
      }
      return 0;
    };
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sign * compare(a, b) < 0; });
  }

  if (!before.isEmpty()) {
    // The inverse of order_: with order_ {2, 0, 1}, stored row 0 is now at display row 1, so
    // displayOf is {1, 2, 0}.
    std::vector<int> displayOf(count);
    for (std::size_t i = 0; i < order_.size(); ++i) displayOf[order_[i]] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      after.push_back(index(displayOf[storedOf[static_cast<std::size_t>(i)]], before[i].column()));
    }
    // Has to happen between the two layout signals, or views keep pointing at the old rows.
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Gives the first display row, from the top, where each named column equals its key, or -1. The
// cell is trimmed and the key is not, so a key with outer blanks finds nothing; an empty key list
// matches row 0 of a filled list.
int ReportList::findRow(const std::vector<std::pair<int, QString>>& keys) const {
  for (int r = 0; r < rows(); ++r) {
    bool all = true;
    for (const auto& [column, key] : keys) {
      const std::optional<QString> v = value(r, column);
      if (!v || v->trimmed() != key) {
        all = false;
        break;
      }
    }
    if (all) return r;
  }
  return -1;
}

}  // namespace px
