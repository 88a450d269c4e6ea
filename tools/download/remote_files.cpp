/*
 * Works out which files of a remote listing still have to be fetched, and checks names, version
 * stamps and fetched files along the way. ReadCheckedList loads a list, parses it by its kind and
 * sorts out unusable names through CheckNames. CompareFiles then drops the entries that
 * LocalCopies already finds in the temporary or destination directory at the same size.
 * ToResumeDownload and CheckFiles look at the temporary directory itself: the first to see whether
 * an earlier run can be continued, the second to delete *.avc files whose stated length is wrong.
 */
#include "tools/download/remote_files.h"

#include <QRegularExpression>
#include <algorithm>

#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace px::download {

namespace {

bool IsAvpSet(const QString& name) { return name.compare(u"AVP.SET", Qt::CaseInsensitive) == 0; }

}  // namespace

// Accepts only a plain name that cannot lead to another directory. Two dots are refused anywhere,
// so "a..b" fails as well as "../a", and the empty name fails too. Control characters are refused,
// including those from U+0080 to U+009F, which the category test catches.
bool IsSafeRemoteName(const QString& name) {
  if (name.isEmpty() || name == u"." || name.contains(u'/') || name.contains(u'\\') ||
      name.contains(QStringLiteral("..")))
    return false;
  for (QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

File OpenDownloadTarget(const QString& path, bool append) {
  File f = File::open(toLocalPath(path), GENERIC_WRITE, FILE_SHARE_NONE,
                      append ? Disposition::OpenAlways : Disposition::CreateAlways, FILE_FLAG_NO_FOLLOW);
  // If the end cannot be reached, an empty File is returned, since writing from the start would
  // overwrite what is to be continued.
  if (f && append && f.seek(0, SEEK_END) < 0) return File();
  return f;
}

// Blank lines stay in the result as empty names: "a\r\n\r\nb\n" gives "a", "" and "b". A final
// line feed adds no further entry.
QStringList ReadNameList(const QByteArray& bytes) {
  QStringList names;
  const QString text = QString::fromUtf8(bytes);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    QString line = text.mid(start, end - start);
    if (line.endsWith(u'\r')) line.chop(1);
    names << line.trimmed();
    start = end + 1;
  }
  return names;
}

// Cuts the text at carriage returns first and then takes records within each piece. A record is
// "name size" ended by a line feed inside its piece; text after the piece's last line feed is
// passed over and not reported. "a.avc 10\nb.avc 20\n" gives two files. Records that do not fit
// the pattern go to malformed, if the caller passed one.
RemoteFiles ParseDirList(const QByteArray& bytes, QStringList* malformed) {
  RemoteFiles files;
  const QString text = QString::fromUtf8(bytes);
  static const QRegularExpression kRecord(QStringLiteral("^(\\S+) +([0-9]+)$"));
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype cr = text.indexOf(u'\r', start);
    const qsizetype end = cr < 0 ? text.size() : cr;
    const QString line = text.mid(start, end - start);
    start = end + 1;
    if (cr >= 0 && start < text.size() && text[start] == u'\n') ++start;
    // Passes over the whole piece, up to the next carriage return, without adding its lines to
    // malformed.
    if (line.toUpper().contains(QStringLiteral("<HTML>"))) continue;
    qsizetype from = 0;
    for (qsizetype lf = line.indexOf(u'\n'); lf >= 0; lf = line.indexOf(u'\n', from)) {
      const QString record = line.mid(from, lf - from).trimmed();
      from = lf + 1;
      if (record.isEmpty()) continue;
      const QRegularExpressionMatch m = kRecord.match(record);
      bool ok = false;
      const qint64 size = m.hasMatch() ? m.captured(2).toLongLong(&ok) : 0;
      // Still false when the pattern did not match, and also when the digits overflow 64 bits, so
      // both count as malformed.
      if (!ok) {
        if (malformed != nullptr) *malformed << record;
        continue;
      }
      files.append({m.captured(1), size, true});
    }
  }
  return files;
}

// An empty listing can mean an empty directory or a failure, and only the last error tells them
// apart. A failure gives nullopt and sets *error; an empty directory gives an empty list and
// leaves *error alone. Subdirectories are listed too, with size 0.
std::optional<RemoteFiles> ReadFilesInDir(const QString& directory, quint32* error) {
  const std::vector<FindData> entries = list_directory(join_path(toLocalPath(directory), "*.*"));
  if (entries.empty()) {
    const std::uint32_t code = last_error();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_SUCCESS && code != ERROR_NO_MORE_FILES) {
      if (error != nullptr) *error = code;
      return std::nullopt;
    }
  }
  RemoteFiles files;
  for (const FindData& e : entries) files.append({fromLocalPath(e.name), e.is_directory ? 0 : e.size, true});
  return files;
}

QString LocalPath(const QString& directory, const QString& name) {
  return fromLocalPath(join_path(toLocalPath(directory), toLocalPath(name)));
}

void LocalCopies::Listing::read(const QString& dir) {
  // In byte order: the first name of a letter-case family is the one the
  // platform's look-up finds.
  for (const FindData& e : list_directory(join_path(toLocalPath(dir), "*.*"))) {
    if (e.is_directory) continue;
    exact.emplace(e.name, e.size);
    // emplace leaves an existing key alone, so of "A.avc" and "a.avc" the folded entry keeps the
    // size of "A.avc".
    folded.emplace(to_lower_ascii(e.name), e.size);
  }
}

// The exact spelling wins; the folded table is asked only when no file has that very name.
std::optional<qint64> LocalCopies::Listing::find(const std::string& name) const {
  if (auto it = exact.find(name); it != exact.end()) return it->second;
  if (auto it = folded.find(to_lower_ascii(name)); it != folded.end()) return it->second;
  return std::nullopt;
}

// Both directories are read once, here. Files that appear or go afterwards are not noticed, so a
// new object is needed after a change.
LocalCopies::LocalCopies(const QString& tempDir, const QString& destDir) {
  temp_.read(tempDir);
  dest_.read(destDir);
}

// A copy in the temporary directory hides one in the destination, even if only the latter has the
// size being looked for.
std::optional<qint64> LocalCopies::Size(const QString& name) const {
  const std::string n = toLocalPath(name);
  if (std::optional<qint64> size = temp_.find(n)) return size;
  return dest_.find(n);
}

bool LocalCopies::InTempdir(const QString& name) const { return temp_.find(toLocalPath(name)).has_value(); }

// Leaves in files what still has to be fetched and returns whether a matching copy was already in
// the temporary directory. With "a.avc" of 100 bytes there at full size and "b.avc" nowhere, only
// "b.avc" remains and the result is true. Only sizes are compared, not contents.
bool CompareFiles(RemoteFiles& files, const LocalCopies& local) {
  qint64 avpSetSize = 0;
  QString avpSetName = QStringLiteral("avp.set");
  bool fetchedBefore = false;
  // One pass that keeps what is fetched: removing entries one by one
  // would move the rest of a long list each time.
  const auto dropped = std::remove_if(files.begin(), files.end(), [&](const RemoteFile& f) {
    const std::optional<qint64> size = local.Size(f.name);
    if (IsAvpSet(f.name)) {
      // Kept even if the entry is dropped below, because it may have to be put back at the end.
      avpSetSize = size.value_or(0);
      avpSetName = f.name;
    }
    const bool same = size && *size == f.size;
    // An empty remote file with no local copy has nothing to fetch, so it is dropped as well.
    const bool nothingThere = f.size == 0 && !size;
    if (same && local.InTempdir(f.name)) fetchedBefore = true;
    return same || nothingThere;
  });
  files.erase(dropped, files.end());
  bool avc = false;
  for (const RemoteFile& f : files) {
    // The set file is still in the list, so it must not be appended a second time.
    if (IsAvpSet(f.name)) return fetchedBefore;
    avc |= f.name.endsWith(QStringLiteral(".AVC"), Qt::CaseInsensitive);
  }
  // When any .AVC file is to be fetched, the set file goes along even though it was dropped or
  // never listed. If "avp.set" matched at 300 bytes and "x.avc" is left, the list becomes "x.avc",
  // "avp.set" with size 300. Without a local copy the size is 0.
  if (avc) files.append({avpSetName, avpSetSize, false});
  return fetchedBefore;
}

bool CompareFiles(RemoteFiles& files, const QString& tempDir, const QString& destDir) {
  return CompareFiles(files, LocalCopies(tempDir, destDir));
}

// The partition is stable, so accepted and refused names both keep their listed order. The refused
// ones follow the malformed records.
CheckedList CheckNames(RemoteFiles files, const QStringList& malformed) {
  CheckedList out;
  out.refused = malformed;
  const auto refused =
      std::stable_partition(files.begin(), files.end(), [](const RemoteFile& f) { return IsSafeRemoteName(f.name); });
  for (auto it = refused; it != files.end(); ++it) out.refused << it->name;
  files.erase(refused, files.end());
  out.files = std::move(files);
  return out;
}

// A list that cannot be read is reported as one entry in refused with no files, so callers must
// look at refused before taking an empty list to mean there is nothing to do. In a plain name
// list, blank lines end up in refused as empty names.
CheckedList ReadCheckedList(const QString& path, bool dirList) {
  QString why;
  const std::optional<QByteArray> bytes = readWholeFile(path, &why, kMaxFileListBytes);
  if (!bytes) {
    CheckedList unread;
    unread.refused << QStringLiteral("The list %1 cannot be read: %2").arg(path, why);
    return unread;
  }
  if (dirList) {
    QStringList malformed;
    RemoteFiles files = ParseDirList(*bytes, &malformed);
    return CheckNames(std::move(files), malformed);
  }
  RemoteFiles files;
  for (const QString& name : ReadNameList(*bytes)) files.append({name, 0, false});
  return CheckNames(std::move(files));
}

namespace {

// Reads a stamp left to right; every field ends at a character that cannot
// continue it, so no field needs a second try at another length.
class StampReader {
 public:
  explicit StampReader(const QString& text) : text_(text) {}
  // Blanks as a reader of the stamp takes them: space, tab, CR, LF, VT, FF.
  bool blanks() {
    const qsizetype from = at_;
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    return at_ > from;
  }
  // One to `most` decimal digits (and no further digit after them).
  std::optional<int> number(int most) {
    int value = 0;
    int digits = 0;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      // Fails the field instead of leaving the extra digit for the next one: "123" read with most
      // 2 gives nothing. The cap also keeps value far from overflow.
      if (++digits > most) return std::nullopt;
      value = value * 10 + (text_[at_].unicode() - u'0');
      ++at_;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  bool take(char16_t c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // "AM" or "PM" in any case: 0 none, 1 AM, 2 PM.
  int meridiem() {
    if (at_ + 1 >= text_.size() || (text_[at_ + 1] != u'm' && text_[at_ + 1] != u'M')) return 0;
    const char16_t c = text_[at_].unicode();
    const int mark = c == u'a' || c == u'A' ? 1 : c == u'p' || c == u'P' ? 2 : 0;
    // Without a mark nothing is consumed, so other text stays in place and the caller's end test
    // refuses it.
    if (mark != 0) at_ += 2;
    return mark;
  }
  bool atEnd() const { return at_ == text_.size(); }
  bool atDigit() const { return at_ < text_.size() && IsDigit(text_[at_]); }
  int digitsBefore(qsizetype from) const { return static_cast<int>(at_ - from); }
  qsizetype position() const { return at_; }

 private:
  static bool IsBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
  }
  static bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
  // A reference, so the string has to outlive the reader.
  const QString& text_;
  qsizetype at_ = 0;
};

}  // namespace

// Reads month/day/year with an optional time, and gives nullopt for anything left over. "3/7/05
// 12:05 AM" becomes 7 March 2005, 00:05.
std::optional<QDateTime> ParseVersionStamp(const QString& text) {
  StampReader r(text);
  r.blanks();
  const std::optional<int> month = r.number(2);
  if (!month || !r.take(u'/')) return std::nullopt;
  const std::optional<int> day = r.number(2);
  if (!day || !r.take(u'/')) return std::nullopt;
  const qsizetype yearAt = r.position();
  const std::optional<int> yearRead = r.number(4);
  if (!yearRead) return std::nullopt;
  int year = *yearRead;
  // The digits written decide, not the value: "49" becomes 2049 and "50" becomes 1950, while
  // "0049" stays year 49.
  if (r.digitsBefore(yearAt) <= 2) year += year < 50 ? 2000 : 1900;
  int hour = 0, minute = 0, second = 0;
  const bool blank = r.blanks();
  if (!r.atEnd()) {
    // The time: only after a blank, hours and minutes, the seconds and an
    // AM/PM mark optional.
    if (!blank || !r.atDigit()) return std::nullopt;
    const std::optional<int> h = r.number(2);
    if (!h || !r.take(u':')) return std::nullopt;
    const std::optional<int> m = r.number(2);
    if (!m) return std::nullopt;
    std::optional<int> s = 0;
    if (r.take(u':')) s = r.number(2);
    if (!s) return std::nullopt;
    r.blanks();
    const int mark = r.meridiem();
    r.blanks();
    if (!r.atEnd()) return std::nullopt;
    hour = *h;
    if (mark != 0) {
      if (hour < 1 || hour > 12) return std::nullopt;
      // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives 12
      // and 1 PM gives 13.
      hour = hour % 12 + (mark == 2 ? 12 : 0);
    }
    minute = *m;
    second = *s;
  }
  const QDate date(year, *month, *day);
  const QTime time(hour, minute, second);
  // The fields were only limited by their digit count, so 2/30 or 25:00 is caught here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time);
}

// Compares the parsed moments and not the texts, so "1/2/05" equals "01/02/2005". An unreadable
// stamp on either side means no resuming, and so does a directory without a plain file.
bool ToResumeDownload(const QString& oldLastVer, const QString& currentVer, const QString& tempDir) {
  const std::optional<QDateTime> old = ParseVersionStamp(oldLastVer);
  const std::optional<QDateTime> current = ParseVersionStamp(currentVer);
  if (!old || !current || *old != *current) return false;
  for (const FindData& e : list_directory(join_path(toLocalPath(tempDir), "*.*"))) {
    if (!e.is_directory) return true;
  }
  return false;
}

// Each *.avc file holds its own length as a little-endian 32-bit number at offset 140; bytes 00 10
// 00 00 state 4096. A file whose real length differs is deleted, passed to failed if that is set,
// and makes the result false. Files that cannot be opened are skipped and do not affect the
// result.
bool CheckFiles(const QString& tempDir, const std::function<void(const QString& path)>& failed) {
  bool passed = true;
  for (const FindData& e : list_directory(join_path(toLocalPath(tempDir), "*.avc"))) {
    const std::string path = join_path(toLocalPath(tempDir), e.name);
    File f = File::open(path, GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting);
    if (!f) continue;
    const std::int64_t length = f.size();
    unsigned char word[4] = {0, 0, 0, 0};
    if (length > 140 && f.seek(140, SEEK_SET) == 140) {
      std::int64_t got = 0;
      // A read may return fewer bytes than asked for, so it is repeated until the word is full or
      // the file ends.
      while (got < 4) {
        const std::int64_t n = f.read(word + got, static_cast<std::size_t>(4 - got));
        if (n <= 0) break;
        got += n;
      }
    }
    const std::uint32_t stated = static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
                                 static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
    if (length >= 0 && static_cast<std::uint64_t>(length) == stated) continue;
    // Closed first, so the file is not deleted while this handle still holds it.
    f.close();
    delete_file(path);
    passed = false;
    if (failed) failed(fromLocalPath(path));
  }
  return passed;
}

}  // namespace px::download
