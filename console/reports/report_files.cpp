#include "console/reports/report_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "desktop/common/background.h"
#include "desktop/common/bidi_controls.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/text_codec.h"
#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/text.h"

namespace px {

namespace {

// Lines go into blocks that grow with the rows, from the first to the
// largest size; a longer line gets a block of its own.
constexpr std::size_t kFirstBlockSize = std::size_t{4} << 10;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Rows of fewer bytes than this are copied when a list takes them, so many
// small files do not leave a block each.
constexpr std::size_t kCopiedBytes = std::size_t{64} << 10;
// The reader's chunks.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
// The reader lets the window work at least this often.
constexpr int kPumpMs = 50;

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

int TwoDigits(std::string_view s, std::size_t at) {
  if (s.size() < at + 2) return -1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// Builds the stored form of a line fed in pieces: every value longer than
// kReportValueBytes cut to it and ended with "\n" (a character no line
// holds), and, once the line is longer than that, no more than
// kReportKeptFields values. Splitting the stored form gives the line's
// values (cut as said), so the reader and the list need no other rule.
class LineCutter {
 public:
  void feed(std::string_view bytes) {
    if (bytes.empty()) return;
    raw_ += bytes.size();
    lastRaw_ = bytes.back();
    while (!ignoring_) {
      const std::size_t semi = bytes.find(';');
      const std::string_view segment = semi == std::string_view::npos ? bytes : bytes.substr(0, semi);
      if (fieldRaw_ < kKeep) {
        const std::size_t keep = std::min(segment.size(), kKeep - fieldRaw_);
        out_.append(segment.data(), keep);
      }
      fieldRaw_ += segment.size();
      if (semi == std::string_view::npos) break;
      if (firstSemi_ == std::string_view::npos) firstSemi_ = raw_ - bytes.size() + semi;
      // A field before a ";": its value drops the field's last character.
      if (fieldRaw_ > kReportValueBytes + 1) {
        cutField(kReportValueBytes);
        out_ += ' ';  // the character the split drops
      }
      out_ += ';';
      if (++fields_ == kReportKeptFields) keptEnd_ = out_.size();
      fieldStart_ = out_.size();
      fieldRaw_ = 0;
      limitFields();
      bytes.remove_prefix(semi + 1);
    }
    limitFields();
  }

  // The stored line, once its end was seen: the "\r" of a "\r\n" line
  // end dropped when the bytes fed still hold it (`crlf`).
  std::string_view finish(bool crlf = true) {
    if (!ignoring_) {
      const std::size_t value = fieldRaw_ - (crlf && lastRaw_ == '\r' && fieldRaw_ > 0 ? 1 : 0);
      if (value > kReportValueBytes) {
        cutField(kReportValueBytes);
      } else {
        out_.resize(fieldStart_ + value);
      }
    }
    return out_;
  }

  // Whether the line's next bytes change nothing unless they hold a ";" or
  // end the line.
  bool saturated() const { return ignoring_ || fieldRaw_ >= kKeep; }
  // `n` NUL bytes of the line (a hole of a sparse file), not read.
  void skipZeros(std::size_t n) {
    if (n == 0) return;
    raw_ += n;
    fieldRaw_ += n;
    lastRaw_ = 0;
    limitFields();
  }

  bool cut() const { return cut_; }
  // The line's first ";" (in the line as read), npos when it has none.
  std::size_t firstSemi() const { return firstSemi_; }
  bool started() const { return raw_ > 0; }

  void reset() {
    out_.clear();
    fieldStart_ = fieldRaw_ = raw_ = 0;
    keptEnd_ = 0;
    fields_ = 0;
    ignoring_ = cut_ = false;
    firstSemi_ = std::string_view::npos;
    lastRaw_ = 0;
  }

 private:
  // Enough of a field to tell whether its value is longer than the limit.
  static constexpr std::size_t kKeep = kReportValueBytes + 2;

  void cutField(std::size_t limit) {
    const std::string_view kept(out_.data() + fieldStart_, out_.size() - fieldStart_);
    out_.resize(fieldStart_ + px::utf8_cut(kept, limit));
    out_ += '\n';
    cut_ = true;
  }
  // A long line keeps its first fields only.
  void limitFields() {
    if (ignoring_ || keptEnd_ == 0 || raw_ <= kReportValueBytes + 1) return;
    out_.resize(keptEnd_);
    ignoring_ = true;
  }

  std::string out_;
  std::size_t fieldStart_ = 0;  // where the field in hand begins in out_
  std::size_t fieldRaw_ = 0;    // its length as read so far
  std::size_t raw_ = 0;         // the line's length as read so far
  std::size_t keptEnd_ = 0;     // out_'s length after the last kept field's ";"
  int fields_ = 0;
  bool ignoring_ = false;
  bool cut_ = false;
  std::size_t firstSemi_ = std::string_view::npos;
  char lastRaw_ = 0;
};

// A numbered list's read ends at a line whose first field is empty.
bool EndsNumbered(std::size_t firstSemi) { return firstSemi == std::string_view::npos || firstSemi < 2; }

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

std::optional<int> ReportDateKey(std::string_view text) {
  const QDate d = ReportDate(text);
  if (!d.isValid()) return std::nullopt;
  return d.year() * 10000 + d.month() * 100 + d.day();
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
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return decodeText(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))).text;
}

QString ValueText(std::string_view stored) {
  if (!stored.empty() && stored.back() == '\n') {
    stored.remove_suffix(1);
    return ReportText(stored) + QChar(kCutMark);
  }
  return ReportText(stored);
}

int CompareRowNumber(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return CompareKeyed<std::int64_t>(a, b, ReportNumber);
}

int CompareRowDate(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return CompareKeyed<int>(a, b, ReportDateKey);
}

int CompareRowText(const QCollator& collator, const std::optional<QString>& a, const std::optional<QString>& b) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  const int c = collator.compare(*a, *b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Lines

std::vector<std::string_view> SplitReportLine(std::string_view line, bool numbered, bool attachments, bool& end) {
  std::vector<std::string_view> values;
  end = false;
  const std::size_t first = line.find(';');
  const std::string_view head =
      first == std::string_view::npos ? std::string_view() : BeforeSeparator(line.substr(0, first));
  std::string_view rest = first == std::string_view::npos ? line : line.substr(first + 1);
  if (numbered && head.empty()) {
    end = true;
    return values;
  }
  values.push_back(head);
  std::string_view extension;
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

int ReportFieldCount(std::string_view line, bool attachments) {
  const auto semis = std::count(line.begin(), line.end(), ';');
  return static_cast<int>(semis) + 1 + (attachments ? 1 : 0);
}

std::optional<std::string_view> ReportField(std::string_view line, bool attachments, int field) {
  if (field < 0) return std::nullopt;
  if (attachments && field == ReportFieldCount(line, true) - 1) {
    // The extension of the file name (field 1).
    const std::optional<std::string_view> name = ReportField(line, false, 1);
    const std::size_t semis = static_cast<std::size_t>(std::count(line.begin(), line.end(), ';'));
    if (!name || semis < 2) return std::string_view();
    const std::size_t dot = name->find('.');
    return dot == std::string_view::npos ? std::string_view() : name->substr(dot + 1);
  }
  std::size_t at = 0;
  for (int i = 0;; ++i) {
    const std::size_t semi = line.find(';', at);
    if (semi == std::string_view::npos) {
      // A line without ";" has one value, empty; otherwise the last value
      // runs to the end of the line.
      if (i == 0) return field == 0 ? std::optional<std::string_view>(std::string_view()) : std::nullopt;
      if (i == field) return line.substr(at);
      return std::nullopt;
    }
    if (i == field) return BeforeSeparator(line.substr(at, semi - at));
    at = semi + 1;
  }
}

// ---------------------------------------------------------------------------
// Stored rows

std::string_view ReportRows::line(std::size_t row) const {
  const std::uint64_t at = loc_[row];
  return std::string_view(blocks_[at >> 32].get() + (at & 0xffffffffu), len_[row] & ~kAttachmentsBit);
}

void ReportRows::append(std::string_view text, bool attachments) {
  const std::size_t size = std::min<std::size_t>(text.size(), ~kAttachmentsBit);
  if (blocks_.empty() || blockUsed_ + size > blockSizes_.back()) {
    const std::size_t grown = blocks_.empty() ? kFirstBlockSize : std::min(kBlockSize, blockSizes_.back() * 2);
    const std::size_t block = std::max(grown, size);
    blocks_.reserve(blocks_.size() + 1);
    blockSizes_.reserve(blockSizes_.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    blockSizes_.push_back(block);
    blockUsed_ = 0;
  }
  loc_.push_back((static_cast<std::uint64_t>(blocks_.size() - 1) << 32) | blockUsed_);
  try {
    len_.push_back(static_cast<std::uint32_t>(size) | (attachments ? kAttachmentsBit : 0));
  } catch (...) {
    loc_.pop_back();
    throw;
  }
  if (size != 0) std::memcpy(blocks_.back().get() + blockUsed_, text.data(), size);
  blockUsed_ += size;
}

void ReportRows::take(ReportRows&& more) {
  if (more.empty()) return;
  if (empty()) {
    *this = std::move(more);
    return;
  }
  std::size_t bytes = 0;
  for (std::size_t b = 0; b < more.blockSizes_.size() && bytes < kCopiedBytes; ++b) bytes += more.blockSizes_[b];
  if (bytes < kCopiedBytes) {
    // Copied whole or not at all.
    const std::size_t rows = size();
    const std::size_t blocks = blocks_.size();
    const std::size_t used = blockUsed_;
    try {
      reserve(more.size());
      for (std::size_t r = 0; r < more.size(); ++r) append(more.line(r), more.attachments(r));
    } catch (...) {
      loc_.resize(rows);
      len_.resize(rows);
      blocks_.resize(blocks);
      blockSizes_.resize(blocks);
      blockUsed_ = used;
      throw;
    }
    more.clear();
    return;
  }
  const std::uint64_t shift = static_cast<std::uint64_t>(blocks_.size()) << 32;
  loc_.reserve(loc_.size() + more.loc_.size());
  len_.reserve(len_.size() + more.len_.size());
  blocks_.reserve(blocks_.size() + more.blocks_.size());
  blockSizes_.reserve(blockSizes_.size() + more.blockSizes_.size());
  // Nothing below allocates: the rows move whole or not at all.
  for (std::uint64_t at : more.loc_) loc_.push_back(at + shift);
  len_.insert(len_.end(), more.len_.begin(), more.len_.end());
  for (auto& b : more.blocks_) blocks_.push_back(std::move(b));
  blockSizes_.insert(blockSizes_.end(), more.blockSizes_.begin(), more.blockSizes_.end());
  blockUsed_ = more.blockUsed_;
  more.clear();
}

void ReportRows::reserve(std::size_t rows) {
  loc_.reserve(loc_.size() + rows);
  len_.reserve(len_.size() + rows);
}

void ReportRows::clear() {
  blocks_.clear();
  blockSizes_.clear();
  blockUsed_ = 0;
  // Given back, not only emptied.
  std::vector<std::uint64_t>().swap(loc_);
  std::vector<std::uint32_t>().swap(len_);
}

// ---------------------------------------------------------------------------
// Reading

LoadOutcome LoadReportRows(const QString& path, bool numbered, std::size_t room, ReportRows& out,
                           LoadControl* control) {
  LoadOutcome outcome;
  // A day folder a member swapped for a link leads elsewhere: nothing in it
  // is read.
  const std::string folder = toLocalPath(QFileInfo(resolvedPath(path)).path());
  if (planted_link(folder)) {
    outcome.result = LoadResult::kUnreadable;
    outcome.why = QStringLiteral("its folder %1 is a symbolic link in a folder others can write, and is not followed")
                      .arg(QDir::toNativeSeparators(fromLocalPath(folder)));
    return outcome;
  }
  QFile file;
  if (!openFileToRead(file, path, &outcome.why)) {
    outcome.result = last_error() == ERROR_FILE_NOT_FOUND || last_error() == ERROR_PATH_NOT_FOUND
                         ? LoadResult::kMissing
                         : LoadResult::kUnreadable;
    return outcome;
  }
  const bool attachments = QFileInfo(path).fileName().toUpper() == u"ATTDETAILS.TXT";
  const qint64 size = file.size();
  if (control != nullptr) control->total = size;
  std::size_t taken = 0;
  bool first = true;
  LineCutter cutter;
  // One line; false ends the read (a numbered list's line without its
  // first field, or no room left).
  auto take = [&](std::string_view line, std::size_t firstSemi) {
    if (numbered && EndsNumbered(firstSemi)) return false;
    if (taken == room) {
      outcome.result = LoadResult::kFull;
      return false;
    }
    out.append(line, attachments);
    ++taken;
    return true;
  };
  try {
    std::vector<char> buffer(kChunkSize);
    bool done = false;
    while (!done) {
      if (control != nullptr && control->cancel.load(std::memory_order_relaxed)) {
        outcome.result = LoadResult::kCancelled;
        break;
      }
      if (cutter.started() && cutter.saturated()) {
        // In a line already cut, a hole of a sparse file (NUL bytes only,
        // no line end) is passed over rather than read.
        const qint64 at = file.pos();
        const off_t data = ::lseek(file.handle(), static_cast<off_t>(at), SEEK_DATA);
        const qint64 next = data >= 0 ? static_cast<qint64>(data) : (errno == ENXIO ? size : at);
        if (next > at && file.seek(next)) {
          cutter.skipZeros(static_cast<std::size_t>(next - at));
          outcome.nul = true;
          if (control != nullptr) control->done.fetch_add(next - at, std::memory_order_relaxed);
        } else if (!file.seek(at)) {
          outcome.result = LoadResult::kReadError;
          break;
        }
      }
      const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
      if (got < 0) {
        outcome.result = LoadResult::kReadError;
        break;
      }
      if (got == 0) break;
      if (control != nullptr) control->done.fetch_add(got, std::memory_order_relaxed);
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
      outcome.nul = outcome.nul || chunk.find('\0') != std::string_view::npos;
      if (first) {
        // The row table sized from the first chunk's lines, never beyond
        // the room left nor past what the file can hold.
        first = false;
        const auto newlines = static_cast<double>(std::count(chunk.begin(), chunk.end(), '\n'));
        const double estimate = newlines * static_cast<double>(size) / static_cast<double>(chunk.size()) * 1.02 + 1;
        const double cap =
            std::min({static_cast<double>(room), static_cast<double>(size) + 1, static_cast<double>(kReportListRows)});
        out.reserve(static_cast<std::size_t>(std::min(estimate, cap)));
      }
      while (!chunk.empty()) {
        const std::size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          cutter.feed(chunk);
          break;
        }
        bool more;
        if (cutter.started()) {
          cutter.feed(chunk.substr(0, nl));
          const std::string_view line = cutter.finish();
          more = take(line, cutter.firstSemi());
          outcome.cut = outcome.cut || (more && cutter.cut());
          cutter.reset();
        } else {
          std::string_view line = chunk.substr(0, nl);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          if (line.size() <= kReportValueBytes) {
            more = take(line, line.find(';'));
          } else {
            cutter.feed(chunk.substr(0, nl));
            const std::string_view stored = cutter.finish();
            more = take(stored, cutter.firstSemi());
            outcome.cut = outcome.cut || (more && cutter.cut());
            cutter.reset();
          }
        }
        chunk.remove_prefix(nl + 1);
        if (!more) {
          done = true;
          break;
        }
      }
    }
    if (!done && cutter.started() && outcome.result == LoadResult::kRead) {
      // The generator ends every line: bytes after the last line end are
      // a line cut short (a file cut while it was written, or by hand).
      outcome.unended = true;
      const std::string_view line = cutter.finish();
      const bool kept = take(line, cutter.firstSemi());
      outcome.cut = outcome.cut || (kept && cutter.cut());
    }
  } catch (const std::bad_alloc&) {
    outcome.result = LoadResult::kNoMemory;
  }
  return outcome;
}

LoadOutcome ReadReportFile(const QString& path, ReportList& list, const ReadPump& pump, LoadControl* control) {
  LoadOutcome outcome;
  if (pump && !pump()) {
    outcome.result = LoadResult::kCancelled;
    return outcome;
  }
  LoadControl own;
  LoadControl& c = control != nullptr ? *control : own;
  ReportRows rows;
  const bool numbered = list.numbered();
  const std::size_t room = list.room();
  RunWhilePumping([&] { outcome = LoadReportRows(path, numbered, room, rows, &c); },
                  [&] {
                    if (pump && !pump()) c.cancel = true;
                  },
                  kPumpMs);
  list.appendRows(std::move(rows), [&] {
    if (pump) pump();
  });
  return outcome;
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
  const std::optional<QString> v = value(index.row(), index.column());
  if (!v) return {};
  // Names from mail: a direction control is shown, never obeyed.
  if (v->size() <= kReportShownChars) return ShowBidiControls(*v);
  return ShowBidiControls(QStringView(*v).left(kReportShownChars).toString()) + QChar(kCutMark);
}

QVariant ReportList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size()) {
    return titles_[section];
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

void ReportList::clear() {
  beginResetModel();
  rows_.clear();
  shown_ = 0;
  std::vector<std::uint32_t>().swap(order_);
  endResetModel();
}

std::optional<std::string_view> ReportList::storedValue(std::uint32_t stored, int column) const {
  const int field = numbered_ ? column - 1 : column;
  if (field < 0) return std::nullopt;
  return ReportField(rows_.line(stored), rows_.attachments(stored), field);
}

int ReportList::valueCount(int row) const {
  if (row < 0 || row >= rows()) return 0;
  const std::uint32_t stored = storedRow(row);
  return ReportFieldCount(rows_.line(stored), rows_.attachments(stored)) + (numbered_ ? 1 : 0);
}

std::optional<std::string_view> ReportList::rawValue(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  return storedValue(storedRow(row), column);
}

std::optional<QString> ReportList::value(int row, int column) const {
  if (row < 0 || row >= rows()) return std::nullopt;
  const std::uint32_t stored = storedRow(row);
  if (numbered_ && column == 0) return QString::number(stored + 1);
  const std::optional<std::string_view> bytes = storedValue(stored, column);
  if (!bytes) return std::nullopt;
  return ValueText(*bytes);
}

QStringList ReportList::values(int row) const {
  QStringList out;
  if (row < 0 || row >= rows()) return out;
  const std::uint32_t stored = storedRow(row);
  if (numbered_) out << QString::number(stored + 1);
  bool end = false;
  for (std::string_view v : SplitReportLine(rows_.line(stored), false, rows_.attachments(stored), end)) {
    out << ValueText(v);
  }
  return out;
}

void ReportList::appendRows(ReportRows&& more, const std::function<void()>& between) {
  if (more.empty()) return;
  const std::size_t added = more.size();
  // The display order grows first: a failure leaves the list as it was.
  if (!order_.empty()) {
    order_.reserve(order_.size() + added);
    for (std::size_t i = 0; i < added; ++i) order_.push_back(static_cast<std::uint32_t>(rows_.size() + i));
  }
  try {
    rows_.take(std::move(more));
  } catch (...) {
    if (!order_.empty()) order_.resize(rows_.size());
    throw;
  }
  // The rows are in place already; the views hear of them now, a part at
  // a time.
  constexpr std::size_t kAnnounced = std::size_t{1} << 18;
  while (shown_ < rows_.size()) {
    const std::size_t part = std::min(kAnnounced, rows_.size() - shown_);
    beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(shown_ + part - 1));
    shown_ += part;
    endInsertRows();
    if (between && shown_ < rows_.size()) between();
  }
}

void ReportList::appendLine(std::string_view line, bool attachments) {
  if (room() == 0) return;
  const int row = rows();
  if (!order_.empty()) order_.push_back(static_cast<std::uint32_t>(row));
  try {
    if (line.size() > kReportValueBytes) {
      LineCutter cutter;
      cutter.feed(line);
      rows_.append(cutter.finish(false), attachments);  // the line comes without its end
    } else {
      rows_.append(line, attachments);
    }
  } catch (...) {
    if (!order_.empty()) order_.pop_back();
    throw;
  }
  beginInsertRows(QModelIndex(), row, row);
  shown_ = rows_.size();
  endInsertRows();
}

void ReportList::applyOrder(std::vector<std::uint32_t> order) {
  if (order.size() != rows_.size()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint32_t> storedOf;
  storedOf.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& i : before) storedOf.push_back(storedRow(i.row()));
  order_ = std::move(order);
  if (!before.isEmpty()) {
    std::vector<int> displayOf(order_.size());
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

namespace {

// A value's text trimmed as QString::trimmed trims, when that is plain
// ASCII; nullopt when the value must be decoded to be compared.
std::optional<std::string_view> AsciiTrimmed(std::string_view v) {
  for (char c : v) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  if (!v.empty() && v.back() == '\n') return std::nullopt;  // a cut value: compared as its text
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return v;
}

}  // namespace

int ReportList::findRow(const std::vector<std::pair<int, QString>>& keys) const {
  struct Key {
    int column;
    QString text;
    std::optional<std::string> ascii;  // the key's bytes when it is plain ASCII
  };
  std::vector<Key> wanted;
  for (const auto& [column, text] : keys) {
    Key k{column, text, std::nullopt};
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) k.ascii = text.toStdString();
    wanted.push_back(std::move(k));
  }
  for (int r = 0; r < rows(); ++r) {
    const std::uint32_t stored = storedRow(r);
    bool all = true;
    for (const Key& k : wanted) {
      if (numbered_ && k.column == 0) {
        all = QString::number(stored + 1) == k.text;
      } else {
        const std::optional<std::string_view> raw = storedValue(stored, k.column);
        if (!raw) {
          all = false;
        } else if (const std::optional<std::string_view> plain = AsciiTrimmed(*raw)) {
          // Plain ASCII reads as itself: equal only to an ASCII key.
          all = k.ascii && *plain == *k.ascii;
        } else {
          all = ValueText(*raw).trimmed() == k.text;
        }
      }
      if (!all) break;
    }
    if (all) return r;
  }
  return -1;
}

}  // namespace px
