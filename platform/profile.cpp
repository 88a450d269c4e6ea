#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/lock_wait.h"
#include "platform/path_case.h"
#include "platform/replace_file.h"
#include "platform/sysroot.h"
#include "platform/text.h"
#include "platform/time_scale.h"

namespace px {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks around ini names and values.
constexpr std::string_view kIniBlanks = " \t\v\f\r";

// One physical line of the file: [begin, end) is its text without the line
// end, [begin, next) the whole line with it.
struct Line {
  enum Kind { Blank, Section, Key } kind = Blank;
  size_t begin = 0, end = 0, next = 0;
  std::string_view name;  // section or key name
  std::optional<std::string_view> value;
};

// The text of an ini file: a NUL ends it, as it ends the file for Win32
// (programs that save a C string with its terminator leave one at the end).
std::string_view file_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// The line at `pos` of `text` (a text already cut at its first NUL).
// CR LF, LF and a lone CR each end a line.
Line parse_line(std::string_view text, size_t pos) {
  Line l;
  l.begin = pos;
  size_t brk = pos;
  while (brk < text.size() && text[brk] != '\n' && text[brk] != '\r') ++brk;
  l.end = brk;
  l.next = brk == text.size() ? brk : brk + (text.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  std::string_view s = text.substr(l.begin, l.end - l.begin);
  size_t b = 0;
  while (b < s.size() && is_blank(s[b])) ++b;
  s.remove_prefix(b);
  if (s.empty()) {
    l.kind = Line::Blank;
  } else if (s[0] == '[' && s.find(']') != std::string_view::npos) {
    l.kind = Line::Section;
    size_t close = s.rfind(']');
    l.name = trim_view(s.substr(1, close - 1), kIniBlanks);
  } else {
    l.kind = Line::Key;
    s = trim_view(s, kIniBlanks);
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) {
      l.name = s;
    } else {
      l.name = trim_view(s.substr(0, eq), kIniBlanks);
      l.value = trim_view(s.substr(eq + 1), kIniBlanks);
    }
  }
  return l;
}

// Where the first line of `text` begins: a UTF-8 byte-order mark belongs to
// no line.
size_t first_line(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

// The line table is reused per thread: ini files are rewritten often, and a
// fresh table for every call costs more in allocator traffic than the parse.
// Callers keep the reference only until their next call.
const std::vector<Line>& split_lines(std::string_view text) {
  thread_local std::vector<Line> lines;
  lines.clear();
  text = file_text(text);
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (size_t pos = first_line(text); pos < text.size();) {
    lines.push_back(parse_line(text, pos));
    pos = lines.back().next;
  }
  return lines;
}

// Index range [first, last) of the body lines of the section whose header is
// at `header` (npos: the part before the first section).
struct Body {
  size_t header;  // index of the header line
  size_t first, last;
};

std::vector<Body> matching_sections(const std::vector<Line>& lines, std::string_view section) {
  std::vector<Body> out;
  std::string_view want = trim_view(section, kIniBlanks);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Section || !iequals(lines[i].name, want)) continue;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != Line::Section) ++j;
    out.push_back(Body{i, i + 1, j});
  }
  return out;
}

// First key line of the first matching section (index), or npos.
size_t find_key(const std::vector<Line>& lines, std::string_view section, std::string_view key,
                size_t* section_header = nullptr) {
  auto secs = matching_sections(lines, section);
  if (section_header) *section_header = secs.empty() ? std::string::npos : secs[0].header;
  if (secs.empty()) return std::string::npos;
  std::string_view want = trim_view(key, kIniBlanks);
  for (size_t i = secs[0].first; i < secs[0].last; ++i)
    if (lines[i].kind == Line::Key && iequals(lines[i].name, want)) return i;
  return std::string::npos;
}

std::string strip_quotes(std::string_view v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Reads the whole file. Missing file: nullopt with ERROR_FILE_NOT_FOUND; a
// named pipe put in the file's place is no file and is not waited on, and a
// file larger than any settings file is refused (ERROR_FILE_TOO_LARGE).
std::optional<std::string> read_file(const std::string& path) {
  std::string text;
  if (!read_regular_file(path, &text)) return std::nullopt;
  return text;
}

// ---- How a file stores its text ----------------------------------------------
// An 8-bit file is its own text (a UTF-8 byte-order mark included, which
// the line splitter skips). A file that begins with a UTF-16 byte-order
// mark (FF FE little-endian, FE FF big-endian) is UTF-16, as the Windows
// profile functions take it: its text is worked on as 8-bit Windows-1252
// text, as the "A" functions see it, and written back in its own byte order
// with its mark (every 8-bit text converts, and back byte for byte). NULs (NUL units) at the very end
// of a text are the terminator some programs save with it; they stay. Any
// other NUL (a file of nothing but NULs too: what a crash can leave), and
// UTF-16 that is not whole or holds a character 8-bit text cannot carry,
// means the file cannot be read whole: readers get nothing and writers
// leave it alone.

enum class Form { kEightBit, kUtf16Le, kUtf16Be };

struct Decoded {
  Form form = Form::kEightBit;
  std::string text;
  size_t terminators = 0;  // NULs (NUL units) after the text
};

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool is_utf16(std::string_view bytes) {
  return bytes.substr(0, 2) == kUtf16LeMark || bytes.substr(0, 2) == kUtf16BeMark;
}

// The text of an 8-bit file (its bytes before the NULs that end it), or
// nullopt with `why` when a NUL stands inside it.
std::optional<std::string_view> eight_bit_text(std::string_view bytes, std::string* why) {
  const size_t nul = bytes.find('\0');
  if (nul == 0) {
    *why = "it holds nothing but NUL bytes";
    return std::nullopt;
  }
  if (nul != std::string_view::npos && bytes.find_first_not_of('\0', nul) != std::string_view::npos) {
    *why = "it holds a NUL byte at offset " + std::to_string(nul) + " inside its text";
    return std::nullopt;
  }
  return bytes.substr(0, nul);
}

std::optional<Decoded> decode(std::string_view bytes, std::string* why) {
  Decoded out;
  if (!is_utf16(bytes)) {
    const auto text = eight_bit_text(bytes, why);
    if (!text) return std::nullopt;
    out.terminators = bytes.size() - text->size();
    out.text = std::string(*text);
    return out;
  }
  out.form = bytes[0] == '\xFF' ? Form::kUtf16Le : Form::kUtf16Be;
  std::string_view units = bytes.substr(2);
  if (units.size() % 2 != 0) {
    *why = "it is UTF-16 text with an odd number of bytes (cut short)";
    return std::nullopt;
  }
  size_t end = units.size();
  while (end >= 2 && units[end - 2] == '\0' && units[end - 1] == '\0') end -= 2;
  if (end == 0 && !units.empty()) {
    *why = "it holds nothing but NUL characters";
    return std::nullopt;
  }
  for (size_t i = 0; i < end; i += 2) {
    if (units[i] == '\0' && units[i + 1] == '\0') {
      *why = "it holds a NUL character at offset " + std::to_string(i + 2) + " inside its UTF-16 text";
      return std::nullopt;
    }
  }
  out.terminators = (units.size() - end) / 2;
  size_t offset = 0;
  auto text = utf16_to_cp1252(units.substr(0, end), out.form == Form::kUtf16Be, &offset);
  if (!text) {
    *why =
        "it holds a character at offset " + std::to_string(offset + 2) + " that 8-bit (Windows-1252) text cannot carry";
    return std::nullopt;
  }
  out.text = std::move(*text);
  return out;
}

// The bytes of `d` in its own form.
std::string encode(const Decoded& d) {
  if (d.form == Form::kEightBit) return d.text + std::string(d.terminators, '\0');
  const bool big = d.form == Form::kUtf16Be;
  std::string out(big ? kUtf16BeMark : kUtf16LeMark);
  out += cp1252_to_utf16(d.text, big);
  out.append(2 * d.terminators, '\0');
  return out;
}

// ---- One read of an ini file, with what finds a value in it quickly ----------
// The readers look values up through an index made once per read: where each
// section's lines lie, its first section of each name, and, for a long
// section, its keys by a hash of their names. A file read once answers every
// later look-up in time that does not grow with the file.

// ASCII letters folded, as iequals compares names.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    h *= 1099511628211ull;
  }
  return h;
}

// A section's body is searched line by line up to this size; a longer one
// gets its key index the first time it is asked.
constexpr size_t kKeyIndexFrom = 32 * 1024;

struct SectionSpan {
  std::string_view name;
  size_t header;      // where its header line begins
  size_t begin, end;  // its body lines: [begin, end) of the text
};

// Keys of one section: (name hash, where the line begins), sorted, so the
// lines of one name stay in file order.
using KeyIndex = std::vector<std::pair<std::uint64_t, size_t>>;

// One read of an ini file. Not read: `error` says why (ERROR_FILE_NOT_FOUND
// for a missing file). Read but not whole: `whole` is false and `why` says
// why in words.
struct IniRead {
  std::uint32_t error = ERROR_SUCCESS;
  std::string bytes;  // as stored
  bool whole = false;
  std::string converted;  // a UTF-16 file's text as 8-bit text
  std::string_view text;  // what the readers take: into `bytes` or `converted`
  std::string why;
  std::vector<SectionSpan> sections;  // in file order
  // The first section of each name: (name hash, its index), sorted.
  std::vector<std::pair<std::uint64_t, size_t>> first_of_name;
  // Key indexes of long sections, made when first asked.
  mutable std::mutex keys_mutex;
  mutable std::vector<std::unique_ptr<KeyIndex>> keys;

  // The first section named `name` (trimmed), or null.
  const SectionSpan* find_section(std::string_view name) const {
    name = trim_view(name, kIniBlanks);
    const std::uint64_t h = name_hash(name);
    auto it = std::lower_bound(first_of_name.begin(), first_of_name.end(), std::pair<std::uint64_t, size_t>{h, 0});
    for (; it != first_of_name.end() && it->first == h; ++it)
      if (iequals(sections[it->second].name, name)) return &sections[it->second];
    return nullptr;
  }

  // The first key line named `key` (trimmed) of `section`; its kind is
  // Blank when there is none.
  Line find_key(const SectionSpan& section, std::string_view key) const {
    key = trim_view(key, kIniBlanks);
    if (section.end - section.begin >= kKeyIndexFrom) {
      const KeyIndex& index = key_index(section);
      const std::uint64_t h = name_hash(key);
      for (auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::uint64_t, size_t>{h, 0});
           it != index.end() && it->first == h; ++it) {
        Line l = parse_line(text, it->second);
        if (iequals(l.name, key)) return l;
      }
      return Line{};
    }
    for (size_t pos = section.begin; pos < section.end;) {
      Line l = parse_line(text, pos);
      if (l.kind == Line::Key && iequals(l.name, key)) return l;
      pos = l.next;
    }
    return Line{};
  }

 private:
  const KeyIndex& key_index(const SectionSpan& section) const {
    const size_t at = static_cast<size_t>(&section - sections.data());
    std::lock_guard<std::mutex> hold(keys_mutex);
    if (keys.empty()) keys.resize(sections.size());
    if (!keys[at]) {
      auto index = std::make_unique<KeyIndex>();
      for (size_t pos = section.begin; pos < section.end;) {
        Line l = parse_line(text, pos);
        if (l.kind == Line::Key) index->emplace_back(name_hash(l.name), l.begin);
        pos = l.next;
      }
      std::sort(index->begin(), index->end());
      keys[at] = std::move(index);
    }
    return *keys[at];
  }
};

// Where the sections of `read`'s text lie.
void index_sections(IniRead& read) {
  const std::string_view text = read.text;
  for (size_t pos = first_line(text); pos < text.size();) {
    const Line l = parse_line(text, pos);
    if (l.kind == Line::Section) {
      if (!read.sections.empty()) read.sections.back().end = l.begin;
      read.sections.push_back(SectionSpan{l.name, l.begin, l.next, text.size()});
    }
    pos = l.next;
  }
  for (size_t i = 0; i < read.sections.size(); ++i)
    read.first_of_name.emplace_back(name_hash(read.sections[i].name), i);
  // Sorted by hash, then by position: the first of a name comes first.
  std::sort(read.first_of_name.begin(), read.first_of_name.end());
  read.first_of_name.erase(std::unique(read.first_of_name.begin(), read.first_of_name.end(),
                                       [&read](const auto& a, const auto& b) {
                                         return a.first == b.first &&
                                                iequals(read.sections[a.second].name, read.sections[b.second].name);
                                       }),
                           read.first_of_name.end());
}

std::shared_ptr<const IniRead> read_ini_now(const std::string& path) {
  auto read = std::make_shared<IniRead>();
  auto bytes = read_file(path);
  if (!bytes) {
    read->error = last_error();
    return read;
  }
  read->bytes = std::move(*bytes);
  if (is_utf16(read->bytes)) {
    if (auto decoded = decode(read->bytes, &read->why)) {
      read->converted = std::move(decoded->text);
      read->text = read->converted;
      read->whole = true;
    }
  } else if (const auto text = eight_bit_text(read->bytes, &read->why)) {
    read->text = *text;
    read->whole = true;
  }
  if (read->whole) index_sections(*read);
  return read;
}

// ---- Memos for files read over and over -------------------------------------
// Programs read the same few ini files for every message. The memos below
// save the re-reading and the case-insensitive name search, and stay exact:
// a memo is used only while the file system shows the same thing it showed
// when the memo was made (device, inode, size, and the modification and
// change times to the nanosecond), and only when that thing had last changed
// well before. File times move in clock ticks (a few milliseconds on Linux
// file systems with nanosecond times, up to 2 s on others): a change in the
// same tick as the memo could otherwise leave every time as it was. A file
// rewritten by any program (the profile writers replace it, an editor
// rewrites it in place) shows another inode or other times, and is read
// again at the next look-up.

constexpr std::int64_t kSettledNs = 50'000'000;  // times with nanoseconds: 50 ms
constexpr std::int64_t kSettledCoarseMs = 2000;  // whole-second times: 2 s (shorter in tests)
constexpr size_t kMemoFiles = 16;                // files kept per kind

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// What a stat shows of a file or directory, as far as a memo depends on it.
struct Shown {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime = 0, ctime = 0;
  bool operator==(const Shown&) const = default;
};

std::optional<Shown> shown(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Shown{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

bool settled(const Shown& s) {
  const bool coarse = s.mtime % 1'000'000'000 == 0 && s.ctime % 1'000'000'000 == 0;
  const std::int64_t window =
      coarse ? std::max<std::int64_t>(kSettledNs, test_scaled_ms(kSettledCoarseMs) * 1'000'000) : kSettledNs;
  const std::int64_t now = now_ns();
  return now - s.mtime > window && now - s.ctime > window;
}

template <class Memo>
Memo* find_memo(std::vector<Memo>& memos, const std::string& key) {
  for (auto& m : memos)
    if (m.key == key) return &m;
  return nullptr;
}

template <class Memo>
Memo& new_memo(std::vector<Memo>& memos, const std::string& key) {
  if (Memo* m = find_memo(memos, key)) return *m;
  if (memos.size() >= kMemoFiles) memos.erase(memos.begin());
  memos.push_back(Memo{});
  memos.back().key = key;
  return memos.back();
}

// resolve_case() of an absolute path, remembered. A name found in another
// case is taken again while the exact name is still missing and the found
// one still there; a missing file stays missing while its directory is
// unchanged (a file of any case appearing there changes the directory).
// `exact` (optional) receives what a stat showed of the exact name when it
// is there, for the caller to take as its own look at the file.
std::string resolve_case_memo(const std::string& path, std::optional<Shown>* exact = nullptr) {
  if (path.empty() || path[0] != '/') return resolve_case(path);
  if (std::optional<Shown> there = shown(path)) {  // the exact name: resolve_case's first answer too
    if (exact) *exact = there;
    return path;
  }
  struct Memo {
    std::string key, resolved;
    bool present = false;
    std::string dir;
    Shown dir_shown;
  };
  thread_local std::vector<Memo> memos;
  if (Memo* m = find_memo(memos, path)) {
    if (m->present ? shown(m->resolved).has_value() : shown(m->dir) == m->dir_shown) return m->resolved;
  }
  std::string resolved = resolve_case(path);
  Memo fresh;
  fresh.resolved = resolved;
  fresh.present = shown(resolved).has_value();
  bool keep = fresh.present;
  if (!fresh.present) {
    size_t slash = resolved.rfind('/');
    fresh.dir = slash == 0 ? "/" : resolved.substr(0, slash);
    auto d = shown(fresh.dir);
    keep = d && settled(*d);
    if (d) fresh.dir_shown = *d;
  }
  if (keep) {
    Memo& m = new_memo(memos, path);
    fresh.key = path;
    m = std::move(fresh);
  } else if (Memo* m = find_memo(memos, path)) {
    m->key.clear();  // stale: never matched again
  }
  return resolved;
}

// An ini file as read. A file whose stat shows what it showed when it was
// last read, and that had settled then, is not read again. The memos are the
// process's, shared by its threads (a read is never changed once made).
// `looked`: what a stat showed of `path` just before, when the caller took
// one; otherwise it is taken here.
std::shared_ptr<const IniRead> read_ini(const std::string& path, std::optional<Shown> looked = std::nullopt) {
  struct Memo {
    std::string key;
    Shown file;
    std::shared_ptr<const IniRead> read;
  };
  static std::mutex mutex;
  static std::vector<Memo> memos;
  auto now = looked ? looked : shown(path);
  if (now) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Memo* m = find_memo(memos, path); m && m->file == *now) return m->read;
  }
  auto read = read_ini_now(path);
  if (read->error != ERROR_SUCCESS) return read;
  // Kept only when the file did not change while it was read.
  auto after = shown(path);
  std::lock_guard<std::mutex> hold(mutex);
  if (after && now && *after == *now && settled(*now) && static_cast<off_t>(read->bytes.size()) == now->size) {
    Memo& m = new_memo(memos, path);
    m.file = *now;
    m.read = read;
  } else if (Memo* m = find_memo(memos, path)) {
    m->key.clear();
    m->read.reset();
  }
  return read;
}

// The text of `read` for the readers, or null with the last error set:
// the read's error, or ERROR_INVALID_DATA for a file not readable whole.
const IniRead* whole_text(const IniRead& read) {
  if (read.error != ERROR_SUCCESS) {
    set_last_error(read.error);
    return nullptr;
  }
  if (!read.whole) {
    set_last_error(ERROR_INVALID_DATA);
    return nullptr;
  }
  return &read;
}

std::string absolute(std::string path) {
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The writers' lock of the ini file `abs_path`: a file of the system
// root's "locks" folder, keyed by the lower-cased absolute path, so that it
// survives the rename that replaces the file and covers writers that spell
// the name in another case.
std::string lock_name(const std::string& abs_path) {
  char name[64];
  std::snprintf(name, sizeof name, "ini-%016llx.lock",
                static_cast<unsigned long long>(fnv1a(to_lower_ascii(abs_path))));
  return name;
}

// Opens the writers' lock of `abs_path`, made when missing (the product
// group's, platform/group_files.h), never through a link: the descriptor,
// or -1 with errno and `why` set.
int open_lock(const std::string& abs_path, std::string* why) {
  const std::string dir = sysroot_path("locks");
  const std::string path = dir + "/" + lock_name(abs_path);
  auto failed = [&](const char* what, const std::string& name) {
    const int error = errno;
    *why = std::string(what) + " " + name + ": " + std::strerror(error);
    errno = error;
    return -1;
  };
  if (!make_group_folder(dir)) return failed("make the lock folder", dir);
  const int dir_fd = open_folder(dir);
  if (dir_fd < 0) return failed("open the lock folder", dir);
  // A lock needs no more than reading: a lock another member made is
  // taken as well.
  const int fd = open_in_folder(dir_fd, lock_name(abs_path), O_RDONLY | O_CREAT);
  const int error = errno;
  ::close(dir_fd);
  errno = error;
  return fd >= 0 ? fd : failed("open the writers' lock", path);
}

std::optional<std::string>& lock_problem() {
  static thread_local std::optional<std::string> problem;
  return problem;
}

// Exclusive writer lock for one ini file, held for its lifetime. Every
// writer of a file takes this one lock; a writer that cannot take it writes
// nothing (there is no second kind of lock, which would let two writers
// overwrite each other's keys).
class WriteLock {
 public:
  explicit WriteLock(const std::string& abs_path) {
    fd_ = open_lock(abs_path, &why_);
    if (fd_ < 0) return;
    // A writer that stopped while it holds the lock (platform/lock_wait.h)
    // costs the others this write, never their program.
    const int fd = fd_;
    if (!take_lock_within([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }, [fd] { return ::flock(fd, LOCK_EX); },
                          kLockWaitMs)) {
      const int error = errno;
      why_ = error == ETIMEDOUT ? "take the writers' lock of " + abs_path +
                                      ": another program holds it and does not let it go (waited " +
                                      std::to_string(kLockWaitMs / 1000) + " s)"
                                : std::string("lock the writers' lock: ") + std::strerror(error);
      ::close(fd_);
      fd_ = -1;
      errno = error;
      return;
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool invalid() {
  set_last_error(ERROR_INVALID_PARAMETER);
  return false;
}

// Runs one edit of a file under its writer lock: `edit` turns the current
// text (empty when the file is missing) into the new one and returns false
// to leave the file alone. A file that cannot be read whole is never
// rewritten (ERROR_INVALID_DATA); a UTF-16 file is edited as 8-bit text
// and saved in its own form. A missing file is created, also when the edit
// changes nothing (a delete), as Win32 does, unless `create_unchanged` is
// false.
template <class Edit>
bool modify(std::string_view file, Edit edit, bool create_unchanged = true) {
  std::string path = absolute(profile_path(file));
  WriteLock lock(path);
  lock_problem().reset();
  if (!lock.held()) {
    lock_problem() = lock.why();
    set_last_error_from_errno();
    return false;
  }
  // Resolve again under the lock: another writer may just have created it.
  path = absolute(profile_path(file));
  std::optional<std::string> current = read_file(path);
  if (!current && last_error() != ERROR_FILE_NOT_FOUND) return false;
  Decoded text;
  if (current) {
    std::string why;
    auto decoded = decode(*current, &why);
    if (!decoded) {
      set_last_error(ERROR_INVALID_DATA);
      return false;
    }
    text = std::move(*decoded);
  }
  const bool changed = edit(text.text);
  if ((current || !create_unchanged) && !changed) {
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  const std::string updated = encode(text);
  if (current && updated == *current) {
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  if (!replace_file(path, updated)) {
    if (last_error() == ERROR_FILE_NOT_FOUND) set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

// Makes sure the text ends with a line end (before something is appended).
void end_line(std::string& text) {
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
}

// Index just past the last non-blank line of a section body, i.e. where a new
// line of that section goes.
size_t insert_point(const std::vector<Line>& lines, const Body& b) {
  size_t at = b.first;
  for (size_t i = b.first; i < b.last; ++i)
    if (lines[i].kind != Line::Blank) at = i + 1;
  return at;
}

// Inserts `add` (complete lines) before line `index` (lines.size(): at the
// end). A last line without a line end gets one first.
void insert_before(std::string& text, const std::vector<Line>& lines, size_t index, const std::string& add) {
  if (index < lines.size()) {
    text.insert(lines[index].begin, add);
    return;
  }
  end_line(text);
  text += add;
}

// Copies NUL-separated strings into a Win32 list buffer (rules in the
// header). With `full_counts_as_cut`, a list that fills the buffer exactly
// answers size - 2 as a cut one does (the name and key lists of Win32).
DWORD copy_list(const std::vector<std::string>& items, char* buf, DWORD size, bool full_counts_as_cut) {
  if (!buf || size == 0) return 0;
  if (size == 1) {
    buf[0] = '\0';
    return 0;
  }
  const size_t spare = full_counts_as_cut ? 1 : 0;
  size_t pos = 0;
  for (const std::string& s : items) {
    // Room needed: the string, its NUL and the final NUL.
    if (pos + s.size() + 2 + spare > size) {
      // Characters of this string that fit; none when the string before it
      // took the room up to the last NUL.
      size_t room = pos + 2 <= size ? size - 2 - pos : 0;
      std::memcpy(buf + pos, s.data(), room);
      buf[size - 2] = '\0';
      buf[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buf + pos, s.data(), s.size());
    pos += s.size();
    buf[pos++] = '\0';
  }
  buf[pos] = '\0';
  if (pos == 0 && size > 1) buf[1] = '\0';
  return static_cast<DWORD>(pos);
}

std::string trimmed_default(std::string_view def) {
  size_t e = def.size();
  while (e > 0 && def[e - 1] == ' ') --e;
  return std::string(def.substr(0, e));
}

}  // namespace

// ---- C++ API -----------------------------------------------------------------

namespace {

std::string profile_path_looked(std::string_view file, std::optional<Shown>* exact) {
  std::string native = to_native_separators(file);
  if (native.find('/') == std::string::npos) native = windows_dir() + "/" + native;
  return resolve_case_memo(native, exact);
}

// The ini file `file` names, as read: the look that finds its name is the
// look at the file.
std::shared_ptr<const IniRead> read_profile(std::string_view file) {
  std::optional<Shown> exact;
  const std::string path = profile_path_looked(file, &exact);
  return read_ini(path, exact);
}

}  // namespace

std::string profile_path(std::string_view file) { return profile_path_looked(file, nullptr); }

std::vector<IniSectionView> profile_parse_views(std::string_view text) {
  std::vector<IniSectionView> out;
  out.push_back(IniSectionView{});
  for (const Line& l : split_lines(text)) {
    if (l.kind == Line::Section) {
      out.push_back(IniSectionView{l.name, {}});
    } else if (l.kind == Line::Key) {
      out.back().keys.push_back(IniKeyView{l.name, l.value});
    }
  }
  if (out.front().keys.empty()) out.erase(out.begin());
  return out;
}

std::vector<IniSection> profile_parse(std::string_view text) {
  std::vector<IniSection> out;
  for (const IniSectionView& v : profile_parse_views(text)) {
    IniSection& section = out.emplace_back(IniSection{std::string(v.name), {}});
    section.keys.reserve(v.keys.size());
    for (const IniKeyView& kv : v.keys) {
      IniKey k;
      k.name = std::string(kv.name);
      if (kv.value) k.value = std::string(*kv.value);
      section.keys.push_back(std::move(k));
    }
  }
  return out;
}

std::optional<std::vector<IniSection>> profile_parse_file(std::string_view file) {
  const auto read = read_profile(file);
  if (!whole_text(*read)) return std::nullopt;
  set_last_error(ERROR_SUCCESS);
  return profile_parse(read->text);
}

std::optional<std::string> profile_read_file(std::string_view file) {
  const auto read = read_profile(file);
  if (read->error != ERROR_SUCCESS) {
    set_last_error(read->error);
    return std::nullopt;
  }
  set_last_error(ERROR_SUCCESS);
  return read->bytes;
}

namespace {

// Why `read` of `file` gives no text, in words.
std::string unreadable_reason(const IniRead& read, std::string_view file) {
  if (read.error == ERROR_SUCCESS) return read.why;
  return read_failure(profile_path(file), read.error);
}

}  // namespace

std::optional<std::string> profile_read_text(std::string_view file, std::string* why) {
  const auto read = read_profile(file);
  if (!whole_text(*read)) {
    const std::uint32_t error = last_error();
    if (why) *why = unreadable_reason(*read, file);
    set_last_error(error);
    return std::nullopt;
  }
  set_last_error(ERROR_SUCCESS);
  return std::string(read->text);
}

std::optional<std::string> profile_lock_problem() { return lock_problem(); }

std::optional<std::string> profile_unreadable(std::string_view file) {
  const auto read = read_profile(file);
  const bool missing = read->error == ERROR_FILE_NOT_FOUND || read->error == ERROR_PATH_NOT_FOUND;
  if (missing || (read->error == ERROR_SUCCESS && read->whole)) return std::nullopt;
  return unreadable_reason(*read, file);
}

namespace {

std::optional<std::string> find_in(const IniRead* read, std::string_view section, std::string_view key) {
  if (!read) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  if (!whole_text(*read)) return std::nullopt;
  const SectionSpan* span = read->find_section(section);
  const Line line = span ? read->find_key(*span, key) : Line{};
  if (line.kind != Line::Key || !line.value) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  set_last_error(ERROR_SUCCESS);
  return strip_quotes(*line.value);
}

}  // namespace

std::optional<std::string> profile_find(std::string_view file, std::string_view section, std::string_view key) {
  return find_in(read_profile(file).get(), section, key);
}

// The read a snapshot holds: the file as it was read when the snapshot was
// taken, kept while the snapshot lives whatever later reads keep.
struct ProfileSnapshotData {
  std::shared_ptr<const IniRead> read;
};

ProfileSnapshot profile_snapshot(std::string_view file) {
  return ProfileSnapshot(std::make_shared<const ProfileSnapshotData>(ProfileSnapshotData{read_profile(file)}));
}

std::optional<std::string> profile_find(const ProfileSnapshot& snapshot, std::string_view section,
                                        std::string_view key) {
  return find_in(snapshot.read() ? snapshot.read()->read.get() : nullptr, section, key);
}

std::string profile_get_string(std::string_view file, std::string_view section, std::string_view key,
                               std::string_view def) {
  auto v = profile_find(file, section, key);
  return v ? *v : trimmed_default(def);
}

namespace {

// The number in a profile value, as Win32 converts it: blanks, a sign, an
// optional base prefix (0x, 0o, 0b), then digits up to the first other
// character; arithmetic wraps at 32 bits.
std::uint32_t parse_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  unsigned base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    char p = static_cast<char>(s[i + 1] | 0x20);
    if (p == 'x')
      base = 16;
    else if (p == 'o')
      base = 8;
    else if (p == 'b')
      base = 2;
    if (base != 10) i += 2;
  }
  std::uint32_t v = 0;
  for (; i < s.size(); ++i) {
    unsigned d;
    char c = s[i];
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    if (d >= base) break;
    v = v * base + d;
  }
  return neg ? 0u - v : v;
}

}  // namespace

int profile_get_int(std::string_view file, std::string_view section, std::string_view key, int def) {
  auto v = profile_find(file, section, key);
  if (!v) return def;
  // Win32 reads the value through a small buffer first.
  std::string cut = v->substr(0, 29);
  if (cut.empty()) return def;
  return static_cast<int>(parse_int(cut));
}

std::vector<std::string> profile_sections(std::string_view file) {
  std::vector<std::string> out;
  const auto read = read_profile(file);
  if (!whole_text(*read)) return out;  // the last error says why
  for (const SectionSpan& section : read->sections)
    if (!section.name.empty()) out.emplace_back(section.name);
  set_last_error(ERROR_SUCCESS);
  return out;
}

namespace {

std::vector<std::string> section_list(std::string_view file, std::string_view section, bool with_values) {
  std::vector<std::string> out;
  const auto read = read_profile(file);
  if (!whole_text(*read)) return out;  // the last error says why
  set_last_error(ERROR_SUCCESS);
  const SectionSpan* span = read->find_section(section);
  if (!span) return out;
  for (size_t pos = span->begin; pos < span->end;) {
    const Line l = parse_line(read->text, pos);
    pos = l.next;
    if (l.kind != Line::Key || (!l.name.empty() && l.name[0] == ';')) continue;
    if (!with_values) {
      if (l.value) out.emplace_back(l.name);
    } else if (l.value) {
      out.push_back(std::string(l.name) + "=" + std::string(*l.value));
    } else {
      out.emplace_back(l.name);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> profile_keys(std::string_view file, std::string_view section) {
  return section_list(file, section, false);
}

std::vector<std::string> profile_section_entries(std::string_view file, std::string_view section) {
  return section_list(file, section, true);
}

namespace {

// One value as profile_write_string takes it: section and key trimmed, the
// value without leading blanks; nullopt when it is refused.
std::optional<IniValue> writable(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view sec = trim_view(section, kIniBlanks);
  std::string_view k = trim_view(key, kIniBlanks);
  if (has_control_character(sec) || has_control_character(k) || has_control_character(value) ||
      k.find('=') != std::string_view::npos || (!k.empty() && k[0] == '['))
    return std::nullopt;
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  return IniValue{std::string(sec), std::string(k), std::string(value)};
}

// Writes one checked value into `text`; false when it is there already.
bool write_value(std::string& text, const IniValue& v) {
  const auto& lines = split_lines(text);
  size_t header;
  size_t i = find_key(lines, v.section, v.key, &header);
  if (i != std::string::npos) {
    const Line& l = lines[i];
    if (l.value && *l.value == trim_view(v.value, kIniBlanks)) return false;
    std::string repl = std::string(l.name) + "=" + v.value;
    text.replace(l.begin, l.end - l.begin, repl);
    return true;
  }
  std::string add = v.key + "=" + v.value + "\r\n";
  if (header != std::string::npos) {
    auto secs = matching_sections(lines, v.section);
    insert_before(text, lines, insert_point(lines, secs[0]), add);
  } else {
    insert_before(text, lines, lines.size(), "[" + v.section + "]\r\n" + add);
  }
  return true;
}

}  // namespace

bool profile_write_string(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view value) {
  const std::optional<IniValue> v = writable(section, key, value);
  if (!v) return invalid();
  return modify(file, [&](std::string& text) { return write_value(text, *v); });
}

bool profile_write_strings(std::string_view file, const std::vector<IniValue>& values) {
  std::vector<IniValue> checked;
  checked.reserve(values.size());
  for (const IniValue& value : values) {
    std::optional<IniValue> v = writable(value.section, value.key, value.value);
    if (!v) return invalid();
    checked.push_back(std::move(*v));
  }
  return modify(file, [&](std::string& text) {
    bool changed = false;
    for (const IniValue& v : checked) changed = write_value(text, v) || changed;
    return changed;
  });
}

bool profile_delete_key(std::string_view file, std::string_view section, std::string_view key) {
  return modify(file, [&](std::string& text) {
    const auto& lines = split_lines(text);
    size_t i = find_key(lines, section, key);
    if (i == std::string::npos) return false;
    text.erase(lines[i].begin, lines[i].next - lines[i].begin);
    return true;
  });
}

bool profile_delete_section(std::string_view file, std::string_view section) {
  return modify(file, [&](std::string& text) {
    const auto& lines = split_lines(text);
    auto secs = matching_sections(lines, section);
    if (secs.empty()) return false;
    // Back to front, so earlier offsets stay valid.
    for (auto it = secs.rbegin(); it != secs.rend(); ++it) {
      size_t from = lines[it->header].begin;
      size_t to = it->last < lines.size() ? lines[it->last].begin : text.size();
      text.erase(from, to - from);
    }
    return true;
  });
}

bool profile_write_section(std::string_view file, std::string_view section, const std::vector<std::string>& entries) {
  std::string_view sec = trim_view(section, kIniBlanks);
  if (has_control_character(sec)) return invalid();
  std::string body;
  for (const std::string& e : entries) {
    std::string_view t = trim_view(e, kIniBlanks);
    if (has_control_character(e) || (!t.empty() && t[0] == '[')) return invalid();
    body += e;
    body += "\r\n";
  }
  return modify(file, [&](std::string& text) {
    const auto& lines = split_lines(text);
    auto secs = matching_sections(lines, sec);
    if (secs.empty()) {
      insert_before(text, lines, lines.size(), "[" + std::string(sec) + "]\r\n" + body);
      return true;
    }
    // Later sections of the same name go; back to front keeps offsets valid.
    for (size_t n = secs.size(); n-- > 1;) {
      size_t from = lines[secs[n].header].begin;
      size_t to = secs[n].last < lines.size() ? lines[secs[n].last].begin : text.size();
      text.erase(from, to - from);
    }
    const Body& b = secs[0];
    size_t stop = insert_point(lines, b);  // trailing blank lines stay
    size_t from = b.first < lines.size() ? lines[b.first].begin : text.size();
    size_t to = stop < lines.size() ? lines[stop].begin : text.size();
    if (to >= text.size()) {
      // The section runs to the end of the file.
      text.erase(std::min(from, text.size()));
      end_line(text);
      text += body;
      return true;
    }
    text.replace(from, to - from, body);
    return true;
  });
}

IniLine profile_line(std::string_view text) {
  IniLine out;
  std::string whole(text);
  const auto& lines = split_lines(whole);
  out.text = whole;
  out.end = "\r\n";
  if (lines.empty()) return out;
  const Line& l = lines.front();
  out.kind = l.kind == Line::Section ? IniLine::Kind::kSection
             : l.kind == Line::Key   ? IniLine::Kind::kKey
                                     : IniLine::Kind::kBlank;
  out.name = std::string(l.name);
  if (l.value) out.value = std::string(*l.value);
  return out;
}

bool profile_edit(std::string_view file, const std::function<bool(std::vector<IniLine>& lines)>& edit) {
  bool refused = false;
  const bool saved = modify(
      file,
      [&](std::string& text) {
        const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
        std::vector<IniLine> lines;
        // Lines that already hold a control character (put there by hand) stay
        // as they are; no edit may add one.
        std::vector<std::string> kept;
        for (const Line& l : split_lines(text)) {
          IniLine il;
          il.kind = l.kind == Line::Section ? IniLine::Kind::kSection
                    : l.kind == Line::Key   ? IniLine::Kind::kKey
                                            : IniLine::Kind::kBlank;
          il.text = text.substr(l.begin, l.end - l.begin);
          il.name = std::string(l.name);
          if (l.value) il.value = std::string(*l.value);
          il.end = text.substr(l.end, l.next - l.end);
          if (has_control_character(il.text)) kept.push_back(il.text);
          lines.push_back(std::move(il));
        }
        if (!edit(lines)) return false;
        std::string out = bom ? "\xEF\xBB\xBF" : "";
        for (size_t i = 0; i < lines.size(); ++i) {
          const IniLine& l = lines[i];
          const bool added_control =
              has_control_character(l.text) &&
              (has_line_break(l.text) || std::find(kept.begin(), kept.end(), l.text) == kept.end());
          if (added_control || l.end.find_first_not_of("\r\n") != std::string::npos) {
            refused = true;
            return false;
          }
          out += l.text;
          out += l.end.empty() && i + 1 < lines.size() ? std::string("\r\n") : l.end;
        }
        text = std::move(out);
        return true;
      },
      false);
  if (refused) return invalid();
  return saved;
}

// ---- Win32-shaped functions --------------------------------------------------

namespace {
std::string file_or_win_ini(const char* file) { return file ? std::string(file) : "WIN.INI"; }
}  // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file) {
  std::string f = file_or_win_ini(file);
  if (!buf || size == 0) return 0;
  if (!section) return copy_list(profile_sections(f), buf, size, true);
  if (!key) return copy_list(profile_keys(f, section), buf, size, true);
  std::string v = profile_get_string(f, section, key, def ? std::string_view(def) : std::string_view());
  std::uint32_t err = last_error();
  size_t n = std::min<size_t>(std::strlen(v.c_str()), size - 1);
  std::memcpy(buf, v.data(), n);
  buf[n] = '\0';
  set_last_error(err);
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  if (!section || !key) {
    // Win32 reads the list form into its small buffer and converts the
    // first name of the list.
    char first[30];
    if (GetPrivateProfileString(section, key, "", first, sizeof first, file) == 0) return static_cast<UINT>(def);
    return parse_int(first);
  }
  return static_cast<UINT>(profile_get_int(file_or_win_ini(file), section, key, def));
}

DWORD GetPrivateProfileSection(const char* section, char* buf, DWORD size, const char* file) {
  if (!section || !buf) {
    set_last_error(ERROR_INVALID_PARAMETER);
    if (buf && size) buf[0] = '\0';
    if (buf && size > 1) buf[1] = '\0';
    return 0;
  }
  if (!file) {
    // Unlike the other reads, the whole-section read names no file without
    // one (GetProfileSection names WIN.INI).
    if (size) buf[0] = '\0';
    if (size > 1) buf[1] = '\0';
    set_last_error(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // The last error of the read stays: ERROR_FILE_NOT_FOUND for a missing
  // file, ERROR_SUCCESS when it was read (whether or not it has the section).
  return copy_list(profile_section_entries(file, section), buf, size, false);
}

DWORD GetPrivateProfileSectionNames(char* buf, DWORD size, const char* file) {
  const std::string f = file_or_win_ini(file);
  if (read_profile(f)->error == ERROR_FILE_NOT_FOUND) {
    // A missing file: one NUL, not the empty list's two.
    if (buf && size) buf[0] = '\0';
    return 0;
  }
  return copy_list(profile_sections(f), buf, size, true);
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!section && !key && !value) {
    // Win32 flushes its cache here and answers FALSE; there is no cache.
    set_last_error(ERROR_SUCCESS);
    return 0;
  }
  if (!section) {
    set_last_error(ERROR_FILE_NOT_FOUND);  // as Win32 answers
    return 0;
  }
  std::string f = file_or_win_ini(file);
  if (!key) return profile_delete_section(f, section) ? 1 : 0;
  if (!value) return profile_delete_key(f, section, key) ? 1 : 0;
  return profile_write_string(f, section, key, value) ? 1 : 0;
}

BOOL WritePrivateProfileSection(const char* section, const char* data, const char* file) {
  if (!section) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string f = file_or_win_ini(file);
  if (!data) return profile_delete_section(f, section) ? 1 : 0;
  std::vector<std::string> lines;
  for (const char* p = data; *p; p += std::strlen(p) + 1) lines.emplace_back(p);
  return profile_write_section(f, section, lines) ? 1 : 0;
}

std::string win_ini_path() { return profile_path("WIN.INI"); }

DWORD GetProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size) {
  return GetPrivateProfileString(section, key, def, buf, size, "WIN.INI");
}

UINT GetProfileInt(const char* section, const char* key, int def) {
  return GetPrivateProfileInt(section, key, def, "WIN.INI");
}

DWORD GetProfileSection(const char* section, char* buf, DWORD size) {
  return GetPrivateProfileSection(section, buf, size, "WIN.INI");
}

BOOL WriteProfileString(const char* section, const char* key, const char* value) {
  return WritePrivateProfileString(section, key, value, "WIN.INI");
}

BOOL WriteProfileSection(const char* section, const char* data) {
  return WritePrivateProfileSection(section, data, "WIN.INI");
}

// ---- Registry mirror -----------------------------------------------------------

std::string ini_mirror_key(std::string_view ini_path) {
  std::string p = absolute(to_native_separators(ini_path));
  p = std::filesystem::path(p).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  p = resolve_case_memo(p);
  for (char& c : p)
    if (c == '/') c = '#';
  return "SOFTWARE\\Tarnbridge\\" + p;
}

}  // namespace px
