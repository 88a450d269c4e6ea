// Text-file append and prepend, and the line readers.
#include "utility/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/group_files.h"
#include "platform/lock_wait.h"
#include "platform/path_case.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace px {

namespace {

constexpr int kCtrlZ = 0x1A;

// ---- text-mode bookkeeping -------------------------------------------------

// Streams opened through textfile_open: their mode and their buffer.
struct OpenStream {
  bool text = false;
  std::unique_ptr<char[]> buffer;
};
constexpr size_t kStreamBuffer = 64 * 1024;  // 16 times fewer reads than stdio's 4 KB
std::mutex g_text_mutex;
std::unordered_map<FILE*, OpenStream>& open_streams() {
  static std::unordered_map<FILE*, OpenStream> map;
  return map;
}

bool mode_is_text(const char* mode) { return std::strchr(mode, 'b') == nullptr; }

// LF -> CR LF, as a text-mode stream writes.
std::string to_text_mode(const char* data, size_t n) {
  std::string out;
  out.reserve(n + n / 32 + 2);
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') out.push_back('\r');
    out.push_back(data[i]);
  }
  return out;
}

bool write_text(int fd, const char* text, size_t n) { return px::write_all(fd, to_text_mode(text, n)); }
bool write_text(int fd, const std::string& s) { return write_text(fd, s.data(), s.size()); }

bool exists_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens an existing file for update, or creates a missing one (the product
// group's), never through a link. An existing file is never truncated.
int open_update_or_create(const std::string& p) { return px::open_group_file(p, O_RDWR | O_CREAT | O_APPEND); }

// The last-byte test of the append functions, made as a text-mode stream
// sees the file: a trailing Ctrl-Z is not data, so the byte before it counts
// and writing starts on the Ctrl-Z, which is cut off here. `fd` is opened
// with O_APPEND, so that each write lands at the end of the file as it is
// then, and a line another program appended since the test is never written
// over. *needBreak tells whether the file does not end in LF (false when
// empty). False when the Ctrl-Z cannot be cut off.
bool ready_to_append(int fd, bool* needBreak) {
  // The appenders of a file take turns from the test to their write: a
  // write that crosses a page boundary shows the file's new size in two
  // steps, and another appender testing in between would read the CR of a
  // line end whose LF is still to come, and add a line break of its own.
  // One stopped past the bound (SIGSTOP, a debugger) is not waited for: the
  // append goes on without its turn (at worst a line break too many).
  (void)px::take_lock_within([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }, [fd] { return ::flock(fd, LOCK_EX); },
                             px::kLockWaitMs);
  *needBreak = false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return true;
  const off_t size = st.st_size;
  unsigned char b = 0;
  if (::pread(fd, &b, 1, size - 1) != 1) {
    *needBreak = true;
    return true;
  }
  if (b != kCtrlZ) {
    *needBreak = b != '\n';
    return true;
  }
  int last = -1;
  if (size >= 2 && ::pread(fd, &b, 1, size - 2) == 1) last = b;
  *needBreak = last != '\n';
  return ::ftruncate(fd, size - 1) == 0;
}

// Reads a whole stream as a text-mode stream would: CR LF as LF, data ending
// at a Ctrl-Z.
bool read_text_all(int fd, std::string* out) {
  std::vector<char> block(64 * 1024);
  std::string raw;
  for (;;) {
    ssize_t r = ::read(fd, block.data(), block.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    raw.append(block.data(), static_cast<size_t>(r));
  }
  out->clear();
  out->reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == kCtrlZ) break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out->push_back(c);
  }
  return true;
}

// Reads `path` line by line (text mode) with pieces of size - 1 characters.
template <typename Fn>
bool for_each_text_line(const std::string& path, int size, Fn fn) {
  FILE* f = textfile_open(path.c_str(), "r");
  if (!f) return false;
  std::vector<char> buf(static_cast<size_t>(size) + 1);
  while (myfgets(buf.data(), size, f)) fn(buf.data());
  textfile_close(f);
  return true;
}

// Writes the new head with `writeHead`, then the old content of `target` as
// lines of at most 989 characters, and puts the result in the target's
// place whole (a failure leaves the target as it was).
template <typename Fn>
int prepend_to_file(const std::string& target, Fn writeHead) {
  if (!exists_file(target)) return 1;
  const bool replaced = px::replace_file(target, [&](int fd) {
    bool ok = writeHead(fd);
    const bool read = ok && for_each_text_line(target, 990, [&](const char* line) {
                        if (!ok) return;
                        std::string s(line);
                        s.push_back('\n');
                        ok = write_text(fd, s);
                      });
    return ok && read;
  });
  return replaced ? 0 : 1;
}

// Writes every text line of `source` as HtmlLinePieces gives it.
bool write_html_lines(int fd, const std::string& source) {
  FILE* f = textfile_open(source.c_str(), "r");
  if (!f) return false;
  bool ok = true;
  std::string line;
  while (ok && ReadTextLine(f, line)) ok = write_text(fd, HtmlLinePieces(line));
  const bool read = !std::ferror(f);
  textfile_close(f);
  return ok && read;
}

// ---- reading helpers -------------------------------------------------------

// The next byte without consuming it, or EOF.
inline int peek1(FILE* f) {
#ifdef __GLIBC__
  if (f->_IO_read_ptr < f->_IO_read_end) return static_cast<unsigned char>(*f->_IO_read_ptr);
#endif
  int c = getc_unlocked(f);
  if (c != EOF) ungetc(c, f);
  return c;
}

// The next two bytes without consuming them (EOF where the data ends).
inline void peek2(FILE* f, int* c1, int* c2) {
#ifdef __GLIBC__
  if (f->_IO_read_end - f->_IO_read_ptr >= 2) {
    *c1 = static_cast<unsigned char>(f->_IO_read_ptr[0]);
    *c2 = static_cast<unsigned char>(f->_IO_read_ptr[1]);
    return;
  }
#endif
  off_t pos = ftello(f);
  *c1 = getc_unlocked(f);
  *c2 = *c1 == EOF ? EOF : getc_unlocked(f);
  if (pos >= 0 && fseeko(f, pos, SEEK_SET) == 0) return;
  // Not seekable: push back what was read.
  clearerr(f);
  if (*c2 != EOF) ungetc(*c2, f);
  if (*c1 != EOF) ungetc(*c1, f);
}

// Bytes that end the plain run of a line in myfgetsbin.
struct SpecialTable {
  bool v[256] = {};
  constexpr SpecialTable() { v[0] = v[static_cast<int>('\n')] = v[static_cast<int>('\r')] = v[kCtrlZ] = true; }
};
constexpr SpecialTable kSpecial{};

// Ends a line that met its terminator: NUL, then the complete-line mark. A
// line of size - 1 characters has its mark at buffer[size].
inline char* end_line(char* buffer, int size, int count) {
  if (size == 1) return buffer;
  buffer[count] = '\0';
  if (count + 1 <= size) buffer[count + 1] = 'Z';
  return buffer;
}

// The first byte in [p, end) that is not plain line text.
inline const char* scan_plain(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128(), eof = _mm_set1_epi8(kCtrlZ);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, eof)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && !kSpecial.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

struct StreamLock {
  explicit StreamLock(FILE* f) : f_(f) { flockfile(f_); }
  ~StreamLock() { funlockfile(f_); }
  FILE* f_;
};

}  // namespace

// ---- text-mode streams -----------------------------------------------------

FILE* textfile_open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  std::string p = px::resolve_case(path);
  FILE* f = px::fopen_group(p, mode);
  if (!f) return nullptr;
  OpenStream entry;
  entry.text = mode_is_text(mode);
  entry.buffer.reset(new (std::nothrow) char[kStreamBuffer]);
  if (entry.buffer && std::setvbuf(f, entry.buffer.get(), _IOFBF, kStreamBuffer) != 0) entry.buffer.reset();
  std::lock_guard<std::mutex> lock(g_text_mutex);
  open_streams()[f] = std::move(entry);
  return f;
}

int textfile_close(FILE* stream) {
  if (!stream) return EOF;
  decltype(open_streams().extract(stream)) entry;  // keeps the buffer until the stream is closed
  {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    entry = open_streams().extract(stream);
  }
  return std::fclose(stream);
}

bool textfile_is_text(FILE* stream) {
  std::lock_guard<std::mutex> lock(g_text_mutex);
  auto it = open_streams().find(stream);
  return it != open_streams().end() && it->second.text;
}

// ---- appending -------------------------------------------------------------

int append_to_endoffile(const char* path, const char* text, int addLineBreak) {
  if (!path || !text) return 1;
  std::string p = px::resolve_case(path);
  int fd = open_update_or_create(p);
  if (fd < 0) return 1;
  bool needBreak = false;
  if (!ready_to_append(fd, &needBreak)) {
    ::close(fd);
    return 1;
  }
  std::string out;
  bool wroteBreak = false;
  if (addLineBreak && needBreak) {
    out = "\n";
    wroteBreak = true;
  }
  if (!(wroteBreak && std::strcmp(text, "\n") == 0)) out += text;
  std::string disk = to_text_mode(out.data(), out.size());
  const bool written = px::write_all(fd, disk);
  ::close(fd);
  return written ? 0 : 1;
}

int append_to_endoffile_from_file(const char* target, const char* source, int addLineBreak) {
  if (!target || !source) return 1;
  std::string src = px::resolve_case(source);
  if (!exists_file(src)) return 1;
  int in = px::open_group_file(src, O_RDONLY);
  if (in < 0) return 1;
  std::string tgt = px::resolve_case(target);
  int out = px::open_group_file(tgt, O_RDWR | O_APPEND);
  if (out < 0) {
    ::close(in);
    return 1;
  }
  bool needBreak = false;
  if (!ready_to_append(out, &needBreak)) {
    ::close(in);
    ::close(out);
    return 1;
  }
  std::string body;
  bool ok = read_text_all(in, &body);
  ::close(in);
  std::string text = (addLineBreak && needBreak) ? "\n" : "";
  if (ok) text += body;
  std::string disk = to_text_mode(text.data(), text.size());
  const bool written = px::write_all(out, disk);
  ::close(out);
  return written ? 0 : 1;
}

int append_to_endoffile_from_file_html(const char* target, const char* source) {
  if (!target || !source) return 1;
  std::string src = px::resolve_case(source);
  if (!exists_file(src)) return 1;
  FILE* probe = textfile_open(src.c_str(), "r");
  if (!probe) return 1;
  textfile_close(probe);
  std::string tgt = px::resolve_case(target);
  int out = px::open_group_file(tgt, O_RDWR | O_APPEND);
  if (out < 0) return 1;
  bool needBreak = false;
  bool written = false;
  if (ready_to_append(out, &needBreak)) {
    bool ok = !needBreak || write_text(out, std::string("<br>\n"));
    written = ok && write_html_lines(out, src);
  }
  ::close(out);
  return written ? 0 : 1;
}

// ---- prepending ------------------------------------------------------------

bool AppendText(const std::string& path, std::string_view text, bool line_break) {
  return append_to_endoffile(path.c_str(), std::string(text).c_str(), line_break ? 1 : 0) == 0;
}

bool AppendFile(const std::string& target, const std::string& source, bool line_break) {
  return append_to_endoffile_from_file(target.c_str(), source.c_str(), line_break ? 1 : 0) == 0;
}

bool AppendFileAsHtml(const std::string& target, const std::string& source) {
  return append_to_endoffile_from_file_html(target.c_str(), source.c_str()) == 0;
}

std::string HtmlLinePieces(std::string_view line, std::size_t max) {
  std::string out;
  if (max == 0) max = 1;
  do {
    const std::size_t n = px::html_cut(line, max);
    out.append(line.substr(0, n));
    out += "<br>\n";
    line.remove_prefix(n);
  } while (!line.empty());
  return out;
}

int add_to_startoffile(const char* path, const char* text) {
  if (!path || !text) return 1;
  std::string p = px::resolve_case(path);
  return prepend_to_file(p, [&](int fd) { return write_text(fd, text, std::strlen(text)); });
}

int add_to_startoffile_from_file(const char* target, const char* source) {
  if (!target || !source) return 1;
  std::string src = px::resolve_case(source);
  if (!exists_file(src)) return 1;
  std::string tgt = px::resolve_case(target);
  return prepend_to_file(tgt, [&](int fd) {
    int in = px::open_group_file(src, O_RDONLY);
    if (in < 0) return false;
    std::string body;
    bool ok = read_text_all(in, &body);
    ::close(in);
    return ok && write_text(fd, body);
  });
}

int add_to_startoffile_from_file_html(const char* target, const char* source) {
  if (!target || !source) return 1;
  std::string src = px::resolve_case(source);
  if (!exists_file(src)) return 1;
  std::string tgt = px::resolve_case(target);
  return prepend_to_file(tgt, [&](int fd) { return write_html_lines(fd, src); });
}

// ---- line readers ----------------------------------------------------------

std::optional<std::string> text_nul_problem(int fd) {
  std::vector<char> block(64 * 1024);
  off_t at = 0;
  long long line = 1;
  char before = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "it cannot be read to its end (" + std::string(std::strerror(errno)) + ")";
    }
    if (n == 0) return std::nullopt;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[static_cast<size_t>(i)];
      if (c == kCtrlZ) return std::nullopt;
      if (c == '\0')
        return "it holds a NUL byte on line " + std::to_string(line) + " (offset " + std::to_string(at + i) + ")";
      // CR LF, a lone CR and a lone LF each end one line.
      if (c == '\r' || (c == '\n' && before != '\r')) ++line;
      before = c;
    }
    at += n;
  }
}

char* myfgets(char* buffer, int size, FILE* stream, int* blankLinesSeen, long* lineStart, int keepBlankLines) {
  if (!stream) return nullptr;
  if (textfile_is_text(stream)) return myfgetstxt(buffer, size, stream);
  return myfgetsbin(buffer, size, stream, blankLinesSeen, lineStart, keepBlankLines);
}

char* myfgetstxt(char* buffer, int size, FILE* stream) {
  if (!buffer || size <= 0 || !stream) return nullptr;
  const bool text = textfile_is_text(stream);
  const int limit = size == 1 ? 1 : size - 1;
  int count = 0;
  // A stream is read by one thread at a time; the unlocked calls spare a
  // lock round trip per line.
  for (;;) {
    int c = getc_unlocked(stream);
    if (c == EOF || (text && c == kCtrlZ)) {
      if (c == kCtrlZ) ungetc(c, stream);  // the data stays ended
      if (count == 0) return nullptr;
      break;
    }
    if (c == '\r' || c == '\n') {
      if (text && c == '\r' && peek1(stream) == '\n') getc_unlocked(stream);
      break;
    }
    if (count >= limit) {  // full: the byte starts the next piece
      ungetc(c, stream);
      buffer[limit] = '\0';
      return buffer;
    }
    buffer[count++] = static_cast<char>(c);
    if (size == 1) return buffer;
  }
  return end_line(buffer, size, count);
}

bool ReadTextLine(FILE* stream, std::string& line) {
  line.clear();
  if (!stream) return false;
  const bool text = textfile_is_text(stream);
  for (;;) {
    const int c = getc_unlocked(stream);
    if (c == EOF || (text && c == kCtrlZ)) {
      if (c == kCtrlZ) ungetc(c, stream);  // the data stays ended
      return !line.empty();
    }
    if (c == '\r' || c == '\n') {
      if (text && c == '\r' && peek1(stream) == '\n') getc_unlocked(stream);
      return true;
    }
    line += static_cast<char>(c);
  }
}

bool NextTextLine(std::string_view& text, std::string& line) {
  const std::size_t end = text.find_first_of("\r\n\x1a");
  line.assign(text.substr(0, end));
  if (end == std::string_view::npos || text[end] == kCtrlZ) {
    text = {};  // the text stays ended
    return !line.empty();
  }
  std::size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  text.remove_prefix(next);
  return true;
}

char* myfgetsbin(char* buffer, int size, FILE* stream, int* blankLinesSeen, long* lineStart, int keepBlankLines) {
  if (!buffer || size <= 0 || !stream) return nullptr;
  // A stream is read by one thread at a time; the unlocked calls spare a
  // lock round trip per line.
  if (lineStart) {
    *lineStart = 0;
    *lineStart = static_cast<long>(ftello(stream));
  }
  const int limit = size == 1 ? 1 : size - 1;
  int count = 0;
  bool crSeen = false;
  for (;;) {
#ifdef __GLIBC__
    // Plain bytes straight from the stream's buffer.
    {
      const char* p = stream->_IO_read_ptr;
      const char* end = stream->_IO_read_end;
      if (p < end) {
        int room = limit - count;
        if (end - p > room) end = p + room;
        const char* q = scan_plain(p, end);
        size_t n = static_cast<size_t>(q - p);
        if (n) {
          std::memcpy(buffer + count, p, n);
          count += static_cast<int>(n);
          stream->_IO_read_ptr += n;
          if (size == 1) return buffer;
        }
      }
    }
#endif
    int c = getc_unlocked(stream);
    if (c == EOF) {
      clearerr(stream);
      c = getc_unlocked(stream);  // one more try
    } else if (c == kCtrlZ) {
      c = getc_unlocked(stream);  // one Ctrl-Z is skipped
    }
    if (c == EOF) {
      if (count == 0) return nullptr;
      c = '\n';
    }
    if (c == '\n') {
      if (!keepBlankLines) {
        for (;;) {
          int c1, c2;
          peek2(stream, &c1, &c2);
          if (c2 == EOF) break;
          if (count > 0 && crSeen && c1 == '\r' && c2 == '\n') break;
          if (c1 == '\r') {
            getc_unlocked(stream);
          } else if (c1 == '\n') {
            getc_unlocked(stream);
            if (blankLinesSeen) *blankLinesSeen = 1;
          } else {
            break;
          }
        }
      }
      break;
    }
    if (c == '\r') {
      crSeen = true;
      int n = peek1(stream);
      if (n == '\r' || n == '\n') continue;
      if (blankLinesSeen) *blankLinesSeen = 1;
      break;
    }
    if (c == 0) continue;
    if (count >= limit) {  // full: the byte starts the next piece
      ungetc(c, stream);
      buffer[limit] = '\0';
      return buffer;
    }
    buffer[count++] = static_cast<char>(c);
    if (size == 1) return buffer;
  }
  return end_line(buffer, size, count);
}

int PeekNextCharacter(FILE* stream, int n) {
  if (!stream || n < 1 || n > 5) return 0;
  off_t pos = ftello(stream);
  unsigned char tmp[5] = {0, 0, 0, 0, 0};
  size_t got = std::fread(tmp, 1, static_cast<size_t>(n), stream);
  if (got == 0) return -1;
  if (pos >= 0) fseeko(stream, pos, SEEK_SET);
  return static_cast<signed char>(tmp[n - 1]);
}

int myfgetc(FILE* stream) {
  if (!stream) return -1;
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) return -1;
    c &= 0x7F;
    if (c != '\r') return c;
    int next = PeekNextCharacter(stream, 1);
    if (next == '\r' || next == '\n' || next == 0) continue;
    return '\n';
  }
}

char* local_fgets(char* buffer, int size, int fd) {
  if (!buffer || size <= 0 || fd < 0) return nullptr;
  const int limit = size == 1 ? 1 : size - 1;
  int count = 0;
  for (;;) {
    unsigned char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (r == 0) {
      if (count == 0) return nullptr;
      break;
    }
    if (c == '\r' || c == '\n') break;
    if (c == 0x00 || c == 0xFE || c == 0xFF) continue;
    buffer[count++] = static_cast<char>(c);
    if (count >= limit) {
      if (size > 1) buffer[limit] = '\0';
      return buffer;
    }
  }
  buffer[count] = '\0';
  return buffer;
}

}  // namespace px
