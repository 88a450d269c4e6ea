// report: the report generator ("Report.exe") the console's report viewer and
// the tray monitor start on a day's logs.
//
//   report DIR/ /s     writes the six day files the viewer reads into DIR
//   report DIR/        writes the four texts the tray mails into DIR
//
// Every run first records its arguments in "<system root>/<name>.log" under
// the name it runs as (outside/recording.h). The figures come from the
// engine's report log "REPORT.LOG" in DIR (found ignoring case), read as the
// engine writes it: lines "[mode] => text", where the mode tells the lines
// of engines that ran at the same time apart ("1" for the one the dispatcher
// polls with, "99" for a single pass). Per engine a message's lines run from
// its "Processing: <file> (<size>)" line, preceded by the date line, to the
// next such line of the same engine:
//
//   To: <address>                          a recipient (one line each)
//   From: <address>                        the sender
//   Subject: <text>
//   Attachment: <name> (<work file>)       an attachment
//   Attachment name as sent: <name>        its name as the mail gave it, where
//                                          the engine shows it otherwise (the
//                                          day files give this name)
//   Analyzing attachment <name> (<size>)   its size
//   Att : <name> <Attachment Deleted or Renamed. Possibly Virus>
//   Att : <name> <Attachments cleaned of Virus.>
//   Moving infected file <name> to Quarantine Directory.
//   Reserved Attachment <<name>>. Deleting!   (or Quarantining!): removed
//   ** Deleting all attachments since ...  every attachment deleted
//   ** Deleting eMail since ..., Deleting Mail as it is from User ...,
//   Mail deleted as it is from ..., Deleting mail as hopcount ...
//                                          the mail and its attachments deleted
//   <file> stays in the spool for another pass: ...
//                                          not counted: it is met again
//                                          (when <file> is this mail's)
//   The message is not taken apart: it is scanned whole instead of part by
//   part.                                  the mail is scanned whole: the
//                                          lines above that name its spool
//                                          file ("<name>.MS$") tell of the
//                                          mail itself, no attachment of
//                                          it; a virus found there makes the
//                                          mail infected
//   The message holds a virus: it is not delivered.
//                                          the mail scanned whole is infected
//
// Lines without the "[mode] => " prefix continue the line before and are
// passed over, as are all other lines. A message found inside an attachment
// is scanned by a second engine in directory mode ("Directory specified in
// commandline is <dir>"); mail of such a directory is no mail of the day.
// The texts are the engine's built-in English ones; a translated
// PARCELOX.LAN changes them and the figures.
//
// The day's mails: the engine rotates REPORT.LOG when [General]
// MaxReportSize is set, and keeps the day's rotated parts beside it
// ("REPORT.LOG.OLD.1", "REPORT.LOG.OLD.2", ..., then "REPORT.LOG.OLD").
// They are read first, oldest first, as one log with REPORT.LOG. In a day
// folder ("dd-mm-yyyy", where the tray moves the day's REPORT.LOG) every
// mail of REPORT.LOG counts, and of the rotated parts the mails of that
// date; elsewhere (the report directory: the current day) the mails dated
// the day of the newest mail count.
//
// The log is read as a stream: memory holds the mails that engines are at,
// the figures per domain and user, and for the detail files 24 bytes per
// mail (their rows wait in a temporary file until they are written in the
// order the mails began), so a log of any size fits.
//
// A mail whose sender domain matches a key of smtp.ini [LocalDomains] or
// [Config] ThisDomain was sent, any other received; a mail is infected when
// one of its attachments had a virus. smtp.ini is the one of the
// installation, the directory the generator lies in, whatever directory it
// was started from; without it (or when it cannot be read whole) nothing
// can be counted: the generator says so on standard error, writes no file
// and ends with 1. Domains and users are counted in lower case. A missing
// REPORT.LOG gives files without rows (the daily line then carries zeros).
// The day is the folder's name when it reads "dd-mm-yyyy", else the date of
// the newest mail, else today (PARCELOX_CLOCK "yyyy-mm-dd ..." stands for
// today, as in the desktop programs). The viewer splits fields at ";", so a
// ";" in a subject, name or address is written as ",".
//
// A line of a log that cannot be read whole (it holds NUL bytes, as a log
// does where a crash left a hole in it, or it is longer than any line the
// engine writes) is no line of the engine's: it is passed over, named on
// standard error (its log and line number), and the run ends with 2 once
// the files are written from the other lines. So is a last line without a
// line end in a log no engine writes any more (a rotated part, a day
// folder's log): its writer died part way through it. In REPORT.LOG of the
// report directory such a line is one an engine is writing at that moment:
// it is not counted, but left for the next run (which finds it whole), and
// the run says so on standard error without ending in 2.
//
// Exit status 0; 2 when the files are written but lines of a log were
// passed over as above; 1 when smtp.ini or a report log that is there
// cannot be read (what is no file under a log's name, a FIFO or a link to
// a device, included: never waited on or passed over) or a file cannot be
// written.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/install_ini.h"
#include "outside/recording.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "platform/report_generator.h"
#include "platform/test_seams.h"
#include "platform/text.h"

namespace {

constexpr const char* kSep = " ;";
// A report line is at most 19,999 characters; a longer "line" (no line
// end in a damaged log) is taken up to this many bytes, and is not read
// whole.
constexpr std::size_t kLongestLine = 1 << 20;
// How many such lines are named one by one on standard error.
constexpr std::size_t kLinesNamed = 20;

struct Att {
  std::string file;  // as the engine's lines name it
  std::string sent;  // as the mail gave it, when the engine said so
  long long size = 0;
  bool sized = false, infected = false, deleted = false, cleaned = false;
  const std::string& Name() const { return sent.empty() ? file : sent; }
};
struct Mail {
  std::string path, date, sender, domain, subject;
  std::vector<std::string> recipients;
  std::vector<Att> atts;
  std::size_t lastAtt = 0;  // the attachment of the last "Attachment:" line, +1 (0: none)
  std::string whole;        // scanned whole: the name its lines give the mail itself
  long long size = 0;
  std::size_t begun = 0;  // how many mails began before it
  bool fromCurrentLog = false;
  bool infected = false, deleted = false, counted = true;
};
struct Tally {
  long long mails = 0, size = 0, infected = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A field as the viewer can read it back.
std::string Field(std::string s) {
  for (char& c : s) {
    if (c == ';') c = ',';
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

long long Number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v > (std::numeric_limits<long long>::max() - 9) / 10) return 0;  // beyond a long long: as stoll refuses it
    v = v * 10 + (s[i] - '0');
    any = true;
  }
  return any ? (negative ? -v : v) : 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// "Tue Dec 15 03:57:47 2026" as "12/15/2026 03:57:47"; empty when it is not
// such a date.
std::string MailDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() < 20 || text.size() > 40) return {};
  const std::vector<std::string_view> w = Words(text);
  if (w.size() != 5) return {};
  const std::string_view weekday = w[0], month = w[1], day = w[2], time = w[3], year = w[4];
  int m = 0;
  while (m < 12 && month != kMonths[m]) ++m;
  if (m == 12 || weekday.size() != 3 || day.empty() || day.size() > 2 || time.size() != 8 || year.size() != 4)
    return {};
  // Digits where the engine writes them ("hh:mm:ss"): the date is written
  // into the day files as it stands, and a ";" there would shift columns.
  auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(day) || !digits(year) || !digits(time.substr(0, 2)) || !digits(time.substr(3, 2)) ||
      !digits(time.substr(6, 2)) || time[2] != ':' || time[5] != ':')
    return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02lld/%.*s %.*s", m + 1, Number(day), static_cast<int>(year.size()),
                year.data(), static_cast<int>(time.size()), time.data());
  return buf;
}

// The text between the last " (" and the closing ")" of `text`, and what
// stands before it.
bool SplitTrailingParens(std::string_view text, std::string_view& before, std::string_view& inside) {
  if (text.empty() || text.back() != ')') return false;
  const std::size_t open = text.rfind(" (");
  if (open == std::string_view::npos) return false;
  before = text.substr(0, open);
  inside = text.substr(open + 2, text.size() - open - 3);
  return true;
}

// The text between `prefix` (which ends in "<") and the last ">" when
// `text` begins with it.
bool Bracketed(std::string_view text, std::string_view prefix, std::string_view& name) {
  if (!StartsWith(text, prefix)) return false;
  const std::size_t close = text.rfind('>');
  if (close == std::string_view::npos || close < prefix.size()) return false;
  name = text.substr(prefix.size(), close - prefix.size());
  return true;
}

Att& AttNamed(Mail& m, std::string_view name) {
  for (Att& a : m.atts) {
    if (a.file == name) return a;
  }
  Att att;
  att.file = std::string(name);
  m.atts.push_back(att);
  return m.atts.back();
}

void DeleteAll(Mail& m) {
  for (Att& a : m.atts) a.deleted = true;
}

// A log opened to be read, never waited on: what is no regular file in its
// place (a FIFO, a device behind a link) is refused. Null with the reason in
// `why` (optional).
std::FILE* OpenLog(const std::string& path, std::string* why = nullptr) {
  const int fd = px::open_to_read(path);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    const std::uint32_t error = px::last_error();
    if (fd >= 0) ::close(fd);
    if (why) *why = px::read_failure(path, error);
  }
  return f;
}

// Lines of a file, read in blocks; a line end is LF, a CR before it is
// dropped. A line longer than kLongestLine is cut there (`cut` says so). A
// last line that the file ends in without a line end is given with
// `unended` set: its writer was at it when the file was read, or died
// before it was done. A file that cannot be opened gives no line, and `why`
// says why; a read that fails ends the lines (`failed`, `why` says so), the
// line it broke off included.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : f_(OpenLog(path, &why)) {}
  // A log opened before (null: it could not be, for the reason `why`); the
  // reader closes it.
  LineReader(std::FILE* f, std::string reason) : why(std::move(reason)), f_(f) {}
  ~LineReader() {
    if (f_) std::fclose(f_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool opened() const { return f_ != nullptr; }
  std::string why;
  bool cut = false;      // the line last read was longer than kLongestLine
  bool failed = false;   // a read failed: the file was not read to its end
  bool unended = false;  // the line last read ends the file without a line end
  bool next(std::string& line) {
    line.clear();
    cut = false;
    unended = false;
    if (!f_ || failed) return false;
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        len_ = std::fread(buf_, 1, sizeof buf_, f_);
        pos_ = 0;
        if (len_ == 0 && std::ferror(f_)) {
          why = std::string("it cannot be read to its end: ") + std::strerror(errno);
          failed = true;
          line.clear();
          return false;
        }
        if (len_ == 0) {
          if (line.empty() && !any) return false;
          unended = true;
          break;
        }
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (take > kLongestLine - line.size()) cut = true;
      if (line.size() < kLongestLine) line.append(start, std::min(take, kLongestLine - line.size()));
      pos_ += take;
      if (nl) {
        ++pos_;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  std::FILE* f_;
  char buf_[1 << 16];
  std::size_t pos_ = 0, len_ = 0;
};

// The date (mm/dd/yyyy hh:mm:ss) of the newest mail in `path`: its last
// date line, read from the end backwards block by block; empty when it
// holds none. A last line without a line end is no line yet (LineReader's
// `unended`): it is not looked at. Memory holds one block and the start of
// one line: a line is taken as LineReader takes it (its first kLongestLine
// bytes, a CR at its end dropped), read again from its start only when it
// began in a block before the one in hand. So a damaged log of one long line without line
// ends is walked through once, whatever its size.
std::string NewestMailDate(const std::string& path) {
  std::FILE* f = OpenLog(path);
  if (!f) return {};
  const int fd = fileno(f);
  std::string found;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    std::vector<char> block(1 << 16);
    std::string head;
    long long pos = st.st_size;       // where the block in hand begins
    long long got = 0;                // its size
    long long line_end = st.st_size;  // where the line looked at next ends
    bool whole = true;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) whole = false;
    // The line that ends the file, when it has no line end.
    const long long unended = last == '\n' ? -1 : st.st_size;
    // Whether the line [begin, end) is a date line; `found` gets its date.
    auto date_line = [&](long long begin, long long end) {
      if (end == unended) return false;
      const long long size = std::min<long long>(end - begin, static_cast<long long>(kLongestLine));
      std::string_view line;
      if (begin >= pos && begin + size <= pos + got) {
        line = std::string_view(block.data() + (begin - pos), static_cast<std::size_t>(size));
      } else {
        head.resize(static_cast<std::size_t>(size));
        if (::pread(fd, head.data(), head.size(), begin) != size) {
          whole = false;
          return false;
        }
        line = head;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t arrow = line.find("] => ");
      if (line.empty() || line[0] != '[' || arrow == std::string_view::npos) return false;
      found = MailDate(line.substr(arrow + 5));
      return !found.empty();
    };
    while (pos > 0 && whole && found.empty()) {
      got = std::min<long long>(pos, static_cast<long long>(block.size()));
      pos -= got;
      if (::pread(fd, block.data(), static_cast<std::size_t>(got), pos) != got) {
        whole = false;
        break;
      }
      // The line ends of the block, the last first: each ends the line
      // before the one looked at.
      for (std::size_t scan = static_cast<std::size_t>(got); scan > 0 && whole;) {
        const void* nl = ::memrchr(block.data(), '\n', scan);
        if (!nl) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - block.data());
        if (date_line(pos + static_cast<long long>(at) + 1, line_end)) break;
        line_end = pos + static_cast<long long>(at);
        scan = at;
      }
    }
    if (pos == 0 && whole && found.empty()) date_line(0, line_end);  // the first line
  }
  std::fclose(f);
  return found;
}

// The day as mm/dd/yyyy of a folder named "dd-mm-yyyy"; empty otherwise.
std::string FolderDay(const std::string& dir) {
  const std::string name = px::base_name(dir);
  if (name.size() == 10 && name[2] == '-' && name[5] == '-')
    return name.substr(3, 2) + "/" + name.substr(0, 2) + "/" + name.substr(6, 4);
  return {};
}

// Today as mm/dd/yyyy.
std::string Today() {
  if (const char* clock = px::seam::Value(px::seam::kClock); clock != nullptr && std::strlen(clock) >= 10) {
    const std::string c(clock, 10);
    return c.substr(5, 2) + "/" + c.substr(8, 2) + "/" + c.substr(0, 4);
  }
  char buf[16];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
  return buf;
}

// The logs of `dir` that hold the day, oldest first: the numbered parts
// rotated off REPORT.LOG, REPORT.LOG.OLD, REPORT.LOG (names found ignoring
// case). The last one, when present, is REPORT.LOG itself.
struct Logs {
  std::vector<std::string> rotated;
  std::string current;  // "" when missing
  // Whether an engine may be writing `current` still: it lies in the report
  // directory, not in a day folder the tray moved it into.
  bool written = false;
  std::string unreadable;  // a log that is no file, and why: nothing can be counted
  // Each of them opened as soon as it was found (null, with the reason,
  // when it could not be): the engine renames the logs as it rotates
  // REPORT.LOG, so a log opened only when its turn came could be another
  // part by then, one part read twice and another never.
  struct Opened {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f{nullptr, &std::fclose};
    std::string why;
  };
  std::map<std::string, Opened> opened;
  // The log `path` opened above, now the caller's; opened now when it was not.
  LineReader reader(const std::string& path) {
    auto it = opened.find(path);
    if (it == opened.end()) return LineReader(path);
    Opened& o = it->second;
    return LineReader(o.f.release(), std::move(o.why));
  }
};
Logs LogsOf(const std::string& dir) {
  Logs logs;
  std::vector<std::pair<long, std::string>> numbered;
  std::string old;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool log = px::iequals(name, "REPORT.LOG") || px::istarts_with(name, "REPORT.LOG.OLD");
    std::error_code kind;
    if (!entry.is_regular_file(kind)) {
      // A log's name on what is no file (a FIFO, a folder, a link to a
      // device) would leave mails uncounted: said, never passed over.
      if (log && logs.unreadable.empty()) {
        const int fd = px::open_to_read(entry.path().string());
        const std::uint32_t error = px::last_error();
        if (fd >= 0)
          ::close(fd);
        else
          logs.unreadable = entry.path().string() + ": " + px::read_failure(entry.path().string(), error);
      }
      continue;
    }
    if (px::iequals(name, "REPORT.LOG")) {
      logs.current = entry.path().string();
    } else if (px::iequals(name, "REPORT.LOG.OLD")) {
      old = entry.path().string();
    } else if (px::istarts_with(name, "REPORT.LOG.OLD.") && name.size() > 15 && name.size() <= 24 &&
               name.find_first_not_of("0123456789", 15) == std::string::npos) {
      numbered.emplace_back(std::stol(name.substr(15)), entry.path().string());
    }
  }
  logs.written = FolderDay(dir).empty();
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, path] : numbered) logs.rotated.push_back(std::move(path));
  if (!old.empty()) logs.rotated.push_back(old);
  for (const std::string& path : logs.rotated) {
    Logs::Opened& o = logs.opened[path];
    o.f.reset(OpenLog(path, &o.why));
  }
  if (!logs.current.empty()) {
    Logs::Opened& o = logs.opened[logs.current];
    o.f.reset(OpenLog(logs.current, &o.why));
  }
  return logs;
}

// What one engine is at: its mail in hand, the date line before it, and the
// directory it scans when it runs in directory mode.
struct Engine {
  std::unique_ptr<Mail> mail;
  std::string date;
  std::string directory;
};

// The lines of the logs that could not be read whole: how many, and the
// first kLinesNamed of them ("<log> line <n> (<why>)"); and the last line
// of the log an engine may be writing still, when it has no line end yet
// ("<log> line <n>"): left for the next run, which finds it whole.
struct PassedOver {
  std::size_t count = 0;
  std::vector<std::string> named;
  std::string left;
};

// Reads the lines of the logs as one stream and hands each mail, once its
// lines are over, to `done` (in the order the mails end). A log that is
// there and cannot be opened or read to its end ends the read: false with
// the file and the reason in `unreadable` (one rotated away meanwhile is
// passed over). A line that cannot be read whole is passed over and noted
// in `passed`. So is a last line without a line end (LineReader's
// `unended`), which is no whole line of the engine's: in the log an engine
// may be writing still (Logs::written) it is left for the next run and
// noted as left; in a rotated part or a day folder, where no engine writes
// any more, it was cut off for good and is passed over.
template <class Done>
bool ReadLogs(Logs& logs, Done&& done, std::string* unreadable, PassedOver& passed) {
  std::map<std::string, Engine, std::less<>> engines;
  std::size_t begun = 0;
  auto finish = [&](Engine& e) {
    if (e.mail) done(std::move(e.mail));
    e.mail.reset();
  };
  std::vector<std::pair<std::string, bool>> files;
  for (const std::string& path : logs.rotated) files.emplace_back(path, false);
  if (!logs.current.empty()) files.emplace_back(logs.current, true);
  std::string line;
  for (const auto& [path, current] : files) {
    LineReader reader = logs.reader(path);
    if (!reader.opened() && px::path_exists(path)) {
      *unreadable = path + ": " + reader.why;
      return false;
    }
    for (std::size_t number = 1; reader.next(line); ++number) {
      const bool nul = std::memchr(line.data(), '\0', line.size()) != nullptr;
      if (!nul && !reader.cut && reader.unended && current && logs.written) {
        passed.left = path + " line " + std::to_string(number);
        continue;
      }
      if (nul || reader.cut || reader.unended) {
        if (passed.count++ < kLinesNamed)
          passed.named.push_back(path + " line " + std::to_string(number) +
                                 (nul          ? " (it holds NUL bytes)"
                                  : reader.cut ? " (it is longer than any line of the engine)"
                                               : " (the log ends in it without a line end: it was cut off)"));
        continue;
      }
      if (line.empty() || line[0] != '[') continue;
      const std::size_t arrow = line.find("] => ");
      if (arrow == std::string::npos) continue;
      const std::string_view mode = std::string_view(line).substr(1, arrow - 1);
      auto it = engines.find(mode);
      if (it == engines.end()) it = engines.emplace(std::string(mode), Engine{}).first;
      Engine& e = it->second;
      const std::string_view text = std::string_view(line).substr(arrow + 5);
      std::string_view a, b;
      if (StartsWith(text, "Processing: ") && SplitTrailingParens(text.substr(12), a, b)) {
        finish(e);
        auto mail = std::make_unique<Mail>();
        mail->path = std::string(a);
        mail->size = Number(b);
        mail->date = e.date;
        mail->sender = mail->domain = "unknown";
        mail->begun = begun++;
        mail->fromCurrentLog = current;
        // Mail of a directory-mode run is not the gateway's.
        mail->counted = e.directory.empty() || px::dir_name(a) != e.directory;
        e.mail = std::move(mail);
        e.date.clear();
        continue;
      }
      if (std::string date = MailDate(text); !date.empty()) {
        e.date = std::move(date);
        continue;
      }
      if (StartsWith(text, "Directory specified in commandline is ")) {
        e.directory = px::no_trailing_slash(std::string(text.substr(38)));
        finish(e);
        continue;
      }
      if (StartsWith(text, "Processing Directory ")) {
        e.directory.clear();
        finish(e);
        continue;
      }
      if (!e.mail) continue;
      Mail& m = *e.mail;
      if (text == "The message is not taken apart: it is scanned whole instead of part by part.") {
        // The spool file the mail came in: its "Processing:" name with the
        // spool extension's last character.
        m.whole = px::base_name(m.path);
        if (!m.whole.empty()) m.whole.back() = '$';
        continue;
      }
      if (text == "The message holds a virus: it is not delivered.") {
        m.infected = true;
        continue;
      }
      // A line of the mail scanned whole as a file names it by its spool
      // file: a virus found there is the mail's, no attachment's.
      auto isWhole = [&m](std::string_view name) { return !m.whole.empty() && name == m.whole; };
      if (StartsWith(text, "To: ")) {
        m.recipients.emplace_back(text.substr(4));
      } else if (StartsWith(text, "From: ") && m.sender == "unknown") {
        const std::string_view from = text.substr(6);
        const std::size_t at = from.find('@');
        m.sender = std::string(from.substr(0, at));
        m.domain = at == std::string_view::npos ? std::string() : std::string(from.substr(at + 1));
      } else if (StartsWith(text, "Subject: ") && m.subject.empty()) {
        m.subject = std::string(text.substr(9));
      } else if (StartsWith(text, "Attachment: ") && SplitTrailingParens(text.substr(12), a, b)) {
        AttNamed(m, a);
        for (std::size_t i = 0; i < m.atts.size(); ++i) {
          if (m.atts[i].file == a) m.lastAtt = i + 1;
        }
      } else if (StartsWith(text, "Attachment name as sent: ")) {
        if (m.lastAtt > 0) m.atts[m.lastAtt - 1].sent = std::string(text.substr(25));
      } else if (StartsWith(text, "Analyzing attachment ") && SplitTrailingParens(text.substr(21), a, b)) {
        if (isWhole(a)) continue;
        Att& att = AttNamed(m, a);
        att.size = Number(b);
        att.sized = true;
      } else if (StartsWith(text, "Att : ")) {
        // "Att : name <verdict>": the verdict is the last "<...>".
        const std::string_view rest = text.substr(6);
        const std::size_t open = rest.rfind(" <");
        if (open == std::string_view::npos) continue;
        const std::string_view verdict = rest.substr(open + 2);
        const bool found = StartsWith(verdict, "Attachment Deleted or Renamed.") ||
                           StartsWith(verdict, "Attachments cleaned of Virus.");
        if (isWhole(rest.substr(0, open))) {
          m.infected = m.infected || found;
          continue;
        }
        Att& att = AttNamed(m, rest.substr(0, open));
        if (StartsWith(verdict, "Attachment Deleted or Renamed.")) {
          att.infected = att.deleted = true;
        } else if (StartsWith(verdict, "Attachments cleaned of Virus.")) {
          att.infected = att.cleaned = true;
        }
      } else if (StartsWith(text, "Moving infected file ") && text.ends_with(" to Quarantine Directory.")) {
        const std::string_view name = text.substr(21, text.size() - 21 - 25);
        if (isWhole(name)) {
          m.infected = true;
          continue;
        }
        Att& att = AttNamed(m, name);
        att.infected = att.deleted = true;
      } else if (Bracketed(text, "Reserved Attachment <", a) &&
                 (text.ends_with(">. Deleting!") || text.ends_with(">. Quarantining!"))) {
        AttNamed(m, a).deleted = true;
      } else if (StartsWith(text, "** Deleting all attachments since")) {
        DeleteAll(m);
      } else if (StartsWith(text, "** Deleting eMail since") || StartsWith(text, "Deleting Mail as it is from User") ||
                 StartsWith(text, "Deleting eMail as it is from User") ||
                 StartsWith(text, "Mail deleted as it is from") ||
                 StartsWith(text, "Deleting mail as hopcount exceeded")) {
        m.deleted = true;
        DeleteAll(m);
      } else if (const std::size_t at = text.find(" stays in the spool for another pass: ");
                 at != std::string_view::npos) {
        // It names the file; the "Processing:" line shows the file's name
        // with a last letter "G". A file that waits before it is opened is
        // named after another mail's lines, which still count.
        std::string waiting(text.substr(0, at));
        if (!waiting.empty()) waiting.back() = 'G';
        if (waiting == m.path) m.counted = false;
      }
    }
    if (reader.failed) {
      *unreadable = path + ": " + reader.why;
      return false;
    }
  }
  for (auto& [mode, e] : engines) finish(e);
  return true;
}

// The rows of the detail files, kept in a temporary file as the mails end
// and written in the order they began, each under its mail id.
class DetailRows {
 public:
  DetailRows() : rows_(std::tmpfile()) {}
  ~DetailRows() {
    if (rows_) std::fclose(rows_);
  }
  DetailRows(const DetailRows&) = delete;
  DetailRows& operator=(const DetailRows&) = delete;
  bool ok() const { return rows_ != nullptr && !failed_; }

  // The rows of the mail that was the `begun`th to begin: its Maildetails
  // row and its Attdetails rows, each without the id in front.
  void keep(std::size_t begun, const std::string& details, const std::string& atts) {
    if (begun >= where_.size()) where_.resize(begun + 1);
    Where& w = where_[begun];
    w.at = offset_;
    w.details = static_cast<std::uint32_t>(std::min<std::size_t>(details.size(), UINT32_MAX));
    w.atts = static_cast<std::uint32_t>(std::min<std::size_t>(atts.size(), UINT32_MAX));
    w.kept = true;
    put(details);
    put(atts);
  }
  // Writes both files; false when a write failed.
  bool write(std::FILE* details, std::FILE* atts) {
    if (!ok()) return false;
    std::fflush(rows_);
    long long id = 0;
    std::string text;
    for (const Where& w : where_) {
      if (!w.kept) continue;
      const std::string prefix = std::to_string(++id);
      text.resize(w.details + w.atts);
      if (!text.empty() &&
          (::fseeko(rows_, w.at, SEEK_SET) != 0 || std::fread(text.data(), 1, text.size(), rows_) != text.size()))
        return false;
      std::fwrite(prefix.data(), 1, prefix.size(), details);
      std::fwrite(text.data(), 1, w.details, details);
      // Each att row: the id, then the row.
      for (std::size_t at = w.details; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        std::fwrite(prefix.data(), 1, prefix.size(), atts);
        std::fwrite(text.data() + at, 1, stop - at, atts);
        at = stop;
      }
    }
    return !std::ferror(details) && !std::ferror(atts);
  }

 private:
  struct Where {
    std::int64_t at = 0;
    std::uint32_t details = 0, atts = 0;
    bool kept = false;
  };
  void put(const std::string& text) {
    if (text.empty() || !rows_) return;
    if (std::fwrite(text.data(), 1, text.size(), rows_) != text.size()) failed_ = true;
    offset_ += static_cast<std::int64_t>(text.size());
  }
  std::FILE* rows_;
  bool failed_ = false;
  std::int64_t offset_ = 0;
  std::vector<Where> where_;
};

// A mail's row of Maildetails.txt and an attachment's of Attdetails.txt,
// without the id in front.
std::string MailRow(const Mail& m) {
  std::string recipients, attachments;
  for (const std::string& r : m.recipients) recipients += (recipients.empty() ? "" : ",") + r;
  for (const Att& a : m.atts) attachments += (attachments.empty() ? "" : ",") + a.Name();
  return std::string(kSep) + m.date + kSep + Field(m.sender) + kSep + Field(m.domain) + kSep + std::to_string(m.size) +
         kSep + Field(m.subject) + kSep + Field(recipients) + kSep + Field(attachments) + "\r\n";
}
std::string AttachmentRow(const Att& a) {
  return std::string(kSep) + Field(a.Name()) + kSep + std::to_string(a.size) + kSep + (a.infected ? "1" : "0") + kSep +
         (a.deleted ? "1" : "0") + kSep + (a.cleaned ? "1" : "0") + "\r\n";
}

// A report file, written whole (platform/replace_file.h), the product
// group's.
// Says on standard error that the day file `name` could not be written
// (`error`: the errno of the failure, 0 when none was set); false.
bool Unwritten(const std::string& dir, const std::string& name, int error) {
  std::fprintf(stderr, "report: cannot write %s/%s: %s\n", dir.c_str(), name.c_str(),
               error != 0 ? std::strerror(error) : "write failed");
  return false;
}

bool Write(const std::string& dir, const std::string& name, const std::string& text) {
  errno = 0;
  if (px::replace_file(dir + "/" + name, text, px::kGroupFileMode)) return true;
  return Unwritten(dir, name, errno);
}

// A detail file in the making: its rows go into a temporary beside it
// (the replace-file routine's), which takes the file's name only once it is
// written whole and on disk. So the viewer reading the day's details, or
// another administrator's run writing them at the same moment, meets the
// old file or a new one, never one cut short, nor one two runs wrote into
// at once; a run that fails leaves the old file as it was.
class DetailFile {
 public:
  DetailFile(const std::string& dir, const char* name)
      : dir_(dir), name_(name), next_(dir + "/" + name, px::kGroupFileMode) {
    errno = 0;
    if (!next_.ready()) {
      Unwritten(dir_, name_, Why());
      return;
    }
    const int fd = ::dup(next_.fd());
    if (fd >= 0) stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      Unwritten(dir_, name_, error);
    }
  }
  ~DetailFile() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  DetailFile(const DetailFile&) = delete;
  DetailFile& operator=(const DetailFile&) = delete;

  bool opened() const { return stream_ != nullptr; }
  std::FILE* stream() const { return stream_; }
  // Puts the file in place; false (said with its name) when that fails.
  bool commit() {
    std::FILE* s = std::exchange(stream_, nullptr);
    errno = 0;
    if (std::fclose(s) != 0) return Unwritten(dir_, name_, errno);
    errno = 0;
    if (!next_.commit()) return Unwritten(dir_, name_, Why());
    return true;
  }

 private:
  // The reason of the replace-file routine's failure: its errno, or the
  // refusal it made without one (what is no file under the name).
  static int Why() { return errno != 0 ? errno : px::last_error() == px::ERROR_ACCESS_DENIED ? EACCES : 0; }
  std::string dir_;
  const char* name_;
  px::FileReplacement next_;
  std::FILE* stream_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  px::outside::record_own_run(argc, argv);
  if (argc < 2) return 0;
  std::string dir = argv[1];
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  const bool six = argc > 2 && Lower(argv[2]) == "/s";

  std::string error;
  const std::optional<std::string> readable = px::outside::ReadableInstallIni("smtp.ini", &error);
  if (!readable) {
    std::fprintf(stderr, "report: cannot tell local from foreign domains: %s\n", error.c_str());
    return 1;
  }
  const std::string& smtpIni = *readable;
  std::vector<std::string> local;
  for (const std::string& key : px::profile_keys(smtpIni, "LocalDomains")) local.push_back(key);
  if (std::string own = px::profile_get_string(smtpIni, "Config", "ThisDomain"); !own.empty()) local.push_back(own);
  auto isLocal = [&local](const std::string& domain) {
    for (const std::string& pattern : local) {
      if (!domain.empty() && px::wildcard_match(pattern, domain)) return true;
    }
    return false;
  };

  // Every part of the day's log is open at once (Logs): as many
  // descriptors as the system lets this process have.
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    // Refused, the limit stays; a part it leaves unopened is named as one
    // that cannot be read.
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
      std::fprintf(stderr, "report: the open-file limit stays: %s\n", std::strerror(errno));
  }
  Logs logs = LogsOf(dir);
  if (!logs.unreadable.empty()) {
    std::fprintf(stderr, "report: cannot read the report log %s\n", logs.unreadable.c_str());
    return 1;
  }
  // The day, and which mails are the day's.
  const std::string folderDay = FolderDay(dir);
  std::string day = folderDay;
  if (day.empty()) {
    std::string newest = logs.current.empty() ? std::string() : NewestMailDate(logs.current);
    for (auto it = logs.rotated.rbegin(); newest.empty() && it != logs.rotated.rend(); ++it)
      newest = NewestMailDate(*it);
    day = newest.size() >= 10 ? newest.substr(0, 10) : Today();
  }
  auto ofTheDay = [&](const Mail& m) {
    if (!folderDay.empty() && m.fromCurrentLog) return true;
    return StartsWith(m.date, day);
  };

  long long mails = 0, infected = 0, deleted = 0, cleaned = 0, mailsDeleted = 0;
  Tally sent, received;
  std::map<std::string, Tally> foreign;
  std::map<std::pair<std::string, std::string>, Tally> bySender, byRecipient;
  DetailRows rows;
  std::string unreadable;
  PassedOver passed;
  const bool read = ReadLogs(
      logs,
      [&](std::unique_ptr<Mail> mp) {
        Mail& m = *mp;
        if (!m.counted || !ofTheDay(m)) return;
        for (const Att& a : m.atts) m.infected = m.infected || a.infected;
        ++mails;
        infected += m.infected ? 1 : 0;
        mailsDeleted += m.deleted ? 1 : 0;
        for (const Att& a : m.atts) {
          deleted += a.deleted ? 1 : 0;
          cleaned += a.cleaned ? 1 : 0;
        }
        auto add = [&m](Tally& t) {
          ++t.mails;
          t.size += m.size;
          t.infected += m.infected ? 1 : 0;
        };
        const std::string domain = Lower(m.domain);
        if (isLocal(domain)) {
          add(sent);
          add(bySender[{domain, Lower(m.sender)}]);
        } else {
          add(received);
          add(foreign[domain]);
        }
        std::set<std::pair<std::string, std::string>> seen;
        for (const std::string& r : m.recipients) {
          const std::size_t at = r.find('@');
          if (at == std::string::npos) continue;
          const std::pair<std::string, std::string> key{Lower(r.substr(at + 1)), Lower(r.substr(0, at))};
          if (isLocal(key.first) && seen.insert(key).second) add(byRecipient[key]);
        }
        if (!six) return;
        std::string atts;
        for (const Att& a : m.atts) atts += AttachmentRow(a);
        rows.keep(m.begun, MailRow(m), atts);
      },
      &unreadable, passed);
  if (!read) {
    std::fprintf(stderr, "report: cannot read the report log %s\n", unreadable.c_str());
    return 1;
  }
  if (!passed.left.empty())
    std::fprintf(stderr, "report: %s has no line end yet (an engine is writing it): left for the next run\n",
                 passed.left.c_str());
  for (const std::string& line : passed.named)
    std::fprintf(stderr, "report: %s cannot be read whole: passed over\n", line.c_str());
  if (passed.count > passed.named.size())
    std::fprintf(stderr, "report: %zu more lines of the report logs cannot be read whole: passed over\n",
                 passed.count - passed.named.size());

  bool ok = true;
  if (six) {
    std::string daily, recvd, sentf, bylocal;
    daily = day + kSep + std::to_string(mails) + kSep + std::to_string(sent.mails) + kSep + std::to_string(sent.size) +
            kSep + std::to_string(received.mails) + kSep + std::to_string(received.size) + kSep +
            std::to_string(infected) + kSep + std::to_string(deleted) + kSep + std::to_string(cleaned) + "\r\n";
    for (const auto& [domain, t] : foreign)
      recvd += Field(domain) + kSep + std::to_string(t.mails) + kSep + std::to_string(t.size) + kSep +
               std::to_string(t.infected) + "\r\n";
    for (const auto& [key, t] : bySender)
      sentf += Field(key.first) + kSep + Field(key.second) + kSep + std::to_string(t.mails) + kSep +
               std::to_string(t.size) + kSep + std::to_string(t.infected) + "\r\n";
    for (const auto& [key, t] : byRecipient)
      bylocal += Field(key.first) + kSep + Field(key.second) + kSep + std::to_string(t.mails) + kSep +
                 std::to_string(t.size) + kSep + std::to_string(t.infected) + "\r\n";
    ok = Write(dir, "Dailyanalysis.txt", daily) && Write(dir, "virusbymailsrecvd.txt", recvd) &&
         Write(dir, "virusbymailssent.txt", sentf) && Write(dir, "Mailsrecvdbylocal.txt", bylocal);
    // Each failure is said with the file's name; the first one ends the run.
    // Both take their names only once both are written whole.
    std::optional<DetailFile> details, atts;
    if (ok) ok = details.emplace(dir, "Maildetails.txt").opened();
    if (ok) ok = atts.emplace(dir, "Attdetails.txt").opened();
    if (ok) {
      errno = 0;
      ok = rows.write(details->stream(), atts->stream());
      if (!ok) Unwritten(dir, "Maildetails.txt and Attdetails.txt", errno);
    }
    ok = ok && details->commit() && atts->commit();
  } else {
    std::string daily = "Daily analysis for " + day + "\r\nTotal mails: " + std::to_string(mails) +
                        "\r\nMails sent: " + std::to_string(sent.mails) + " (" + std::to_string(sent.size) +
                        " bytes)\r\nMails received: " + std::to_string(received.mails) + " (" +
                        std::to_string(received.size) + " bytes)\r\nInfected: " + std::to_string(infected) +
                        "\r\nDeleted: " + std::to_string(deleted) + "\r\nCleaned: " + std::to_string(cleaned) +
                        "\r\nMails deleted: " + std::to_string(mailsDeleted) + "\r\n";
    std::string recvd = "Mails received from foreign domains, " + day + "\r\n";
    for (const auto& [domain, t] : foreign)
      recvd += domain + ": " + std::to_string(t.mails) + " mails, " + std::to_string(t.size) + " bytes, " +
               std::to_string(t.infected) + " infected\r\n";
    std::string sentf = "Mails sent from local domains, " + day + "\r\n";
    for (const auto& [key, t] : bySender)
      sentf += key.second + "@" + key.first + ": " + std::to_string(t.mails) + " mails, " + std::to_string(t.size) +
               " bytes, " + std::to_string(t.infected) + " infected\r\n";
    std::string bylocal = "Mails received by local users, " + day + "\r\n";
    for (const auto& [key, t] : byRecipient)
      bylocal += key.second + "@" + key.first + ": " + std::to_string(t.mails) + " mails, " + std::to_string(t.size) +
                 " bytes, " + std::to_string(t.infected) + " infected\r\n";
    ok = Write(dir, "RepDailyAnalysis.txt", daily) && Write(dir, "RepMailsRecvd.txt", recvd) &&
         Write(dir, "RepMailsSent.txt", sentf) && Write(dir, "RepRecvdBylocalUsers.txt", bylocal);
  }
  if (!ok) return 1;
  return passed.count > 0 ? px::kReportLinesPassedOver : 0;
}
