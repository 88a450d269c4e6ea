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

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The shared rule of the number and date comparisons: valid values by
// their key, invalid ones after them by text, missing ones last.
template <typename Key, typename Read>
int CompareKeyed(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b, Read read) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  const std::optional<Key> ka = read(*a), kb = read(*b);
  if (ka && kb) return *ka < *kb ? -1 : (*kb < *ka ? 1 : 0);
  if (ka || kb) return ka ? -1 : 1;
  return CompareBytes(*a, *b);
}

std::optional<int> DateKey(std::string_view text) {
  const QDate d = ReportDate(text);
  if (!d.isValid()) return std::nullopt;
  return d.year() * 10000 + d.month() * 100 + d.day();
}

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
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

QDate ReportDate(std::string_view text) {
  text = Trimmed(text);
  if (text.size() < 10) return {};
  const int month = TwoDigits(text, 0), day = TwoDigits(text, 3);
  const int high = TwoDigits(text, 6), low = TwoDigits(text, 8);
  if (month < 0 || day < 0 || high < 0 || low < 0) return {};
  // Only the first ten characters count (a mail's date goes on with its time).
  return QDate(high * 100 + low, month, day);
}

QDate FolderDate(const QString& name) {
  const QString t = name.trimmed();
  if (t.size() != 10 || t[2] != u'-' || t[5] != u'-') return {};
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!t[i].isDigit() || t[i].unicode() > 0x7f) return {};
  }
  return QDate(t.mid(6, 4).toInt(), t.mid(3, 2).toInt(), t.mid(0, 2).toInt());
}

QString FolderName(const QDate& day) { return day.toString(QStringLiteral("dd-MM-yyyy")); }

QString ReportText(std::string_view bytes) {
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

std::vector<std::string_view> SplitReportLine(std::string_view line, bool numbered, bool attachments,
                                              std::string& extension, bool& end) {
  std::vector<std::string_view> values;
  end = false;
  extension.clear();
  const std::size_t first = line.find(';');
  const std::string_view head = first == std::string_view::npos ? std::string_view() : BeforeSeparator(line.substr(0, first));
  std::string_view rest = first == std::string_view::npos ? line : line.substr(first + 1);
  if (numbered && head.empty()) {
    end = true;
    return values;
  }
  values.push_back(head);
  if (attachments) {
    const std::size_t semi = rest.find(';');
    const std::string_view name = semi == std::string_view::npos ? std::string_view() : BeforeSeparator(rest.substr(0, semi));
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) extension.assign(name.substr(dot + 1));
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
  if (pump && !pump()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const bool attachments = QFileInfo(path).fileName().toUpper() == u"ATTDETAILS.TXT";
  const bool numbered = list.numbered();
  QElapsedTimer clock;
  clock.start();
  std::string extension;
  std::string carry;
  std::vector<char> buffer(std::size_t{1} << 20);
  bool done = false;
  list.beginAppend();
  // One line: false ends the read.
  auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool end = false;
    const std::vector<std::string_view> values = SplitReportLine(line, numbered, attachments, extension, end);
    if (end) return false;
    list.appendRow(values);
    return true;
  };
  std::size_t lines = 0;
  while (!done) {
    const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (got <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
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
        list.endAppend();
        if (pump && !pump()) return;
        clock.restart();
        list.beginAppend();
      }
    }
  }
  if (!done && !carry.empty()) take(carry);
  list.endAppend();
}

// ---------------------------------------------------------------------------
// The list

ReportList::ReportList(bool numbered, QObject* parent) : QAbstractTableModel(parent), numbered_(numbered) {}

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
  rows_.clear();
  rows_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
  order_.clear();
  order_.shrink_to_fit();
  endResetModel();
}

int ReportList::storedCount(std::uint32_t row) const {
  const std::uint32_t next = row + 1 < rows_.size() ? rows_[row + 1].firstEnd : static_cast<std::uint32_t>(ends_.size());
  return static_cast<int>(next - rows_[row].firstEnd);
}

std::string_view ReportList::stored(std::uint32_t row, int field) const {
  const RowRef& r = rows_[row];
  const std::uint32_t begin = field == 0 ? 0 : ends_[r.firstEnd + field - 1];
  const std::uint32_t end = ends_[r.firstEnd + field];
  return std::string_view(blocks_[r.block].get() + r.offset + begin, end - begin);
}

std::optional<std::string_view> ReportList::raw(std::uint32_t row, int column) const {
  const int field = numbered_ ? column - 1 : column;
  if (field < 0 || field >= storedCount(row)) return std::nullopt;
  return stored(row, field);
}

int ReportList::valueCount(int row) const {
  if (row < 0 || row >= rows()) return 0;
  return storedCount(order_[row]) + (numbered_ ? 1 : 0);
}

std::optional<std::string_view> ReportList::rawValue(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  return raw(order_[row], column);
}

std::optional<QString> ReportList::value(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  const std::uint32_t stored = order_[row];
  if (numbered_ && column == 0) return QString::number(stored + 1);
  const std::optional<std::string_view> bytes = raw(stored, column);
  if (!bytes) return std::nullopt;
  return ReportText(*bytes);
}

void ReportList::beginAppend() { appendFrom_ = rows(); }

void ReportList::appendRow(const std::vector<std::string_view>& values) {
  std::size_t total = 0;
  for (std::string_view v : values) total += v.size();
  if (blocks_.empty() || blockUsed_ + total > blockSizes_.back()) {
    const std::size_t size = std::max(kBlockSize, total);
    blocks_.push_back(std::make_unique<char[]>(size));
    blockSizes_.push_back(size);
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  rows_.push_back(RowRef{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(blockUsed_),
                         static_cast<std::uint32_t>(ends_.size())});
  std::uint32_t end = 0;
  for (std::string_view v : values) {
    if (!v.empty()) std::memcpy(at + end, v.data(), v.size());
    end += static_cast<std::uint32_t>(v.size());
    ends_.push_back(end);
  }
  blockUsed_ += total;
  order_.push_back(static_cast<std::uint32_t>(rows_.size() - 1));
}

void ReportList::endAppend() {
  if (appendFrom_ < 0) return;
  const int from = appendFrom_;
  appendFrom_ = -1;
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
  for (const QModelIndex& i : before) storedOf.push_back(order_[static_cast<std::size_t>(i.row())]);

  const int sign = ascending ? 1 : -1;
  if (numbered_ && column == 0) {
    // The running number: the stored order.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sign * (a < b ? -1 : (b < a ? 1 : 0)) < 0; });
  } else if (order == RowOrder::kText) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::optional<QString>> keys(rows_.size());
    for (std::uint32_t r = 0; r < rows_.size(); ++r) {
      if (const auto b = raw(r, column)) keys[r] = ReportText(*b);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return sign * CompareRowText(collator, keys[a], keys[b]) < 0;
    });
  } else {
    // Keys read once: the value, and whether it was valid.
    struct Key {
      std::int64_t value;
      int kind;  // 0 valid, 1 invalid, 2 missing
    };
    std::vector<Key> keys(rows_.size());
    for (std::uint32_t r = 0; r < rows_.size(); ++r) {
      const std::optional<std::string_view> b = raw(r, column);
      if (!b) {
        keys[r] = {0, 2};
      } else if (order == RowOrder::kNumber) {
        const auto n = ReportNumber(*b);
        keys[r] = n ? Key{*n, 0} : Key{0, 1};
      } else {
        const auto d = DateKey(*b);
        keys[r] = d ? Key{*d, 0} : Key{0, 1};
      }
    }
    auto compare = [&](std::uint32_t a, std::uint32_t b) {
      const Key &ka = keys[a], &kb = keys[b];
      if (ka.kind != kb.kind) return ka.kind < kb.kind ? -1 : 1;
      if (ka.kind == 0) return ka.value < kb.value ? -1 : (kb.value < ka.value ? 1 : 0);
      if (ka.kind == 1) return CompareBytes(*raw(a, column), *raw(b, column));
      return 0;
    };
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return sign * compare(a, b) < 0; });
  }

  if (!before.isEmpty()) {
    std::vector<int> displayOf(rows_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) displayOf[order_[i]] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      after.push_back(index(displayOf[storedOf[static_cast<std::size_t>(i)]], before[i].column()));
    }
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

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
