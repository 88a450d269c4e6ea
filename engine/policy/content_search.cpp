#include "engine/policy/content_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "engine/base/report_log.h"
#include "engine/policy/html_text.h"
#include "platform/group_files.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

// Longest line the report readers take at once.
constexpr int kReportLineChars = 990;

bool IsBoundary(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimPhrase(std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  s = s.substr(b, e - b);
}

// Case-insensitive search of `needle` in `hay[0, len)`, with the boundary
// rules of a single word; matches start at `from` or later. The end of
// `hay` counts as a boundary after a match only when the text ends there
// (`at_text_end`); otherwise the word may go on in the next block.
bool SearchBlock(const char* hay, std::size_t len, const std::string& needle, bool need_before, bool need_after,
                 std::size_t from = 0, bool at_text_end = true) {
  const std::size_t n = needle.size();
  if (n == 0 || n > len) return false;
  for (std::size_t i = from; i + n <= len; ++i) {
    if (need_before && i > 0 && !IsBoundary(static_cast<unsigned char>(hay[i - 1]))) continue;
    std::size_t k = 0;
    while (k < n &&
           ansi_tolower(static_cast<unsigned char>(hay[i + k])) == ansi_tolower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k != n) continue;
    if (need_after && (i + n < len ? !IsBoundary(static_cast<unsigned char>(hay[i + n])) : !at_text_end)) continue;
    return true;
  }
  return false;
}

// Where markup left open at the end of `raw[0, length)` begins (a tag or
// comment without its end, read as StripHtmlTags reads them, or a character
// reference without its ";" in the last few bytes after them), when that
// piece is shorter than `most`: stripped now it would show otherwise than
// whole, so it goes to the next block. `length` when nothing is open.
std::size_t OpenMarkupAt(const char* raw, std::size_t length, std::size_t most) {
  constexpr auto npos = std::string_view::npos;
  constexpr std::size_t kReferenceMax = 12;  // "&#x0010FFFF;"
  const std::string_view text(raw, length);
  std::size_t at = length;
  std::size_t i = 0;  // after the last markup that ends
  for (std::size_t lt; (lt = text.find('<', i)) != npos;) {
    const bool comment = text.substr(lt, 4) == "<!--";
    const std::size_t end = comment ? text.find("-->", lt + 2) : text.find('>', lt + 1);
    if (end == npos) {
      at = lt;
      break;
    }
    i = end + (comment ? 3 : 1);
  }
  const std::size_t amp = text.rfind('&');
  if (amp != npos && amp >= i && length - amp <= kReferenceMax && text.find(';', amp) == npos) at = std::min(at, amp);
  return length - at < most ? at : length;
}

// Whether `file` has nothing more to read (the position stays); a read
// that fails sets `read_error` and is no end.
bool AtFileEnd(FILE* file, int& read_error) {
  const int c = std::fgetc(file);
  if (c != EOF) {
    if (std::ungetc(c, file) == EOF) read_error = EIO;  // the byte would be lost to the search
    return false;
  }
  if (!std::ferror(file)) return true;
  read_error = errno != 0 ? errno : EIO;
  return false;
}

// An unquoted phrase and the text it is looked for in, normalised alike:
// a TAB stands between two words as a blank does (a folded header line, a
// tabbed text), so it counts as one instead of joining the words.
void NormaliseWords(std::string& s) {
  std::replace(s.begin(), s.end(), '\t', ' ');
  removenonalpha(s, static_cast<int>(s.size()));
}

bool IStartsWith(const std::string& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (ansi_tolower(static_cast<unsigned char>(s[i])) != ansi_tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool IEndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  return IStartsWith(s.substr(s.size() - n), suffix);
}

// Opens a report in text mode at `offset`; null when it cannot be read.
FILE* OpenReportAt(const std::string& path, std::int64_t offset) {
  if (offset < 0 || path.empty()) return nullptr;
  FILE* f = textfile_open(path.c_str(), "r");
  if (!f) return nullptr;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    textfile_close(f);
    return nullptr;
  }
  return f;
}

// Next line piece of at most kReportLineChars characters; false at the end.
bool ReadReportLine(FILE* f, std::string& line) {
  char buf[kReportLineChars + 2];
  if (!myfgets(buf, kReportLineChars + 1, f)) return false;
  line.assign(buf);
  return true;
}

std::string ActionText(bool disinfected) {
  return disinfected ? GetLanguageText("M89", "Disinfected") : GetLanguageText("M90", "Deleted");
}

}  // namespace

int FindPhraseInFile(const char* path, std::string& phrase, int& match_count, const std::string& text,
                     bool strip_markup) {
  match_count = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = getmemforcopy(buffer);
  if (capacity < 2) return kPhraseError;
  const std::size_t block_max = std::min(capacity - 1, kPhraseBlockMax);

  FILE* file = nullptr;
  if (path) {
    file = px::fopen_group(path, "rb");
    if (!file) return kPhraseUnreadable;
  }
  struct Closer {
    FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{file};

  if (phrase.empty()) return kPhraseError;
  TrimPhrase(phrase);
  bool quoted = false;
  if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
    quoted = true;
    phrase = phrase.substr(1, phrase.size() - 2);
  } else {
    NormaliseWords(phrase);
  }
  if (phrase.empty()) return kPhraseError;
  // Decided on the phrase as it is searched, so that an unquoted "e-mail"
  // (normalised to "e mail") is compared with normalised text.
  const bool single_word = phrase.find(' ') == std::string::npos;

  // A file is searched a block at a time. So that a phrase across two
  // blocks is found as the reader shows it whole, each block is searched
  // after the end of the text searched before it (`carry`, as far as the
  // phrase is long, and for a single word the byte before it, in the form
  // it was searched in: markup stripped, or normalised for an unquoted
  // phrase). `carry_at_start`: the carry is all the text so far, so its
  // first byte has no byte before it.
  const std::size_t carry_max = std::min(phrase.size() + (single_word ? 1 : 0), block_max / 2);
  std::string carry;
  bool carry_at_start = true;
  // Markup left open at a block's end, read again with the next block.
  std::string open_markup;
  int read_error = 0;     // errno of a read that failed
  std::size_t fresh = 0;  // bytes the last fill gave the search that it had not searched
  // The block searched ends the text: a quoted word it ends with is
  // followed by nothing. A given text is searched in one block.
  bool at_text_end = !file;
  auto fill = [&]() -> std::size_t {
    const std::size_t kept = carry.size();
    std::memcpy(buffer.get(), carry.data(), kept);
    std::memcpy(buffer.get() + kept, open_markup.data(), open_markup.size());
    std::size_t raw = open_markup.size();
    open_markup.clear();
    std::size_t n = 0;
    if (file) {
      const std::size_t room = block_max - kept - raw;
      n = std::fread(buffer.get() + kept + raw, 1, room, file);
      if (n < room && std::ferror(file)) read_error = errno != 0 ? errno : EIO;
      at_text_end = n < room ? read_error == 0 : AtFileEnd(file, read_error);
    }
    raw += n;
    if (raw > 0 && strip_markup) {
      // At the end of the file (nothing read) nothing is left open for later.
      const std::size_t open = n > 0 ? OpenMarkupAt(buffer.get() + kept, raw, block_max / 4) : raw;
      open_markup.assign(buffer.get() + kept + open, raw - open);
      raw = open;
      StripHtmlTags(buffer.get() + kept, raw);
    }
    if (!open_markup.empty()) at_text_end = false;
    fresh = raw + open_markup.size();
    buffer[kept + raw] = '\0';
    return kept + raw;
  };
  // The end of `searched[0, length)` carried into the next block.
  auto keep_end = [&](const char* searched, std::size_t length) {
    const std::size_t c = std::min(carry_max, length);
    if (length > c) carry_at_start = false;
    carry.assign(searched + length - c, c);
  };

  std::size_t length;
  if (file) {
    length = fill();
  } else {
    length = std::min(text.size(), block_max);
    std::memcpy(buffer.get(), text.data(), length);
    buffer[length] = '\0';
  }

  bool found = false;
  std::string normalised;
  for (;;) {
    // A match at the carry's first byte lies in text searched before, where
    // the byte before it was known.
    const std::size_t from = carry.empty() || carry_at_start ? 0 : 1;
    if (single_word) {
      found = SearchBlock(buffer.get(), length, phrase, true, quoted, from, at_text_end);
      keep_end(buffer.get(), length);
    } else if (quoted) {
      const std::size_t before_nul = std::strlen(buffer.get());
      found = SearchBlock(buffer.get(), before_nul, phrase, false, false);
      // What follows a NUL is not searched: nothing of it joins the next block.
      keep_end(buffer.get(), before_nul == length ? length : 0);
      if (before_nul != length) carry_at_start = false;
    } else {
      // The carry is normalised already; normalising it again changes it
      // no more, and the blanks where it meets the block collapse.
      normalised.assign(buffer.get(), length);
      NormaliseWords(normalised);
      found = SearchBlock(normalised.data(), normalised.size(), phrase, false, false);
      keep_end(normalised.data(), normalised.size());
    }
    if (found || !file) break;
    length = fill();
    if (fresh == 0) break;
  }
  if (found) match_count = 1;
  if (!found && read_error != 0) {
    errno = read_error;
    return kPhraseUnreadable;
  }
  return found ? kPhraseFound : kPhraseNotFound;
}

void ParseAvReportFile(const std::string& report_path, std::int64_t start_offset, std::string& virus,
                       std::string& action, const std::string& scanned_path) {
  virus.clear();
  action.clear();
  FILE* f = OpenReportAt(report_path, start_offset);
  if (!f) return;
  std::string line, kept;
  bool started = false, in_run = false;
  while (ReadReportLine(f, line)) {
    if (!started) {
      started = !line.empty() && static_cast<unsigned char>(line[0]) == 0xFE;
      continue;
    }
    if (line.empty()) continue;
    if (!scanned_path.empty() && IStartsWith(line, scanned_path.c_str())) {
      kept = line;
      in_run = true;
    } else if (in_run) {
      break;
    }
  }
  textfile_close(f);
  if (kept.empty()) return;
  while (!kept.empty() && IsTrimmed(kept.back())) kept.pop_back();

  const std::size_t tab = kept.find('\t');
  const std::string status = tab == std::string::npos ? std::string() : kept.substr(tab + 1);
  const char first = status.empty() ? '\0' : static_cast<char>(ansi_tolower(static_cast<unsigned char>(status[0])));
  if (first == 'd' || first == 'i' || first == 's') {
    action = ActionText(IStartsWith(status, "disinfected:"));
    const std::size_t blank = kept.find_last_of(' ');
    if (blank != std::string::npos && blank + 1 < kept.size()) virus = "\"" + kept.substr(blank + 1) + "\"";
  } else if (kept.size() > 9 && IEndsWith(kept, "corrupted.")) {
    action = ActionText(false);
    virus = "Corrupted-File";
  }
}

void ParseAvReportVirus(const std::string& log_path, std::int64_t start_offset, std::string& virus, std::string& action,
                        const std::string& path_ending) {
  virus.clear();
  action.clear();
  FILE* f = OpenReportAt(log_path, start_offset);
  if (!f) return;
  std::string line;
  while (ReadReportLine(f, line)) {
    if (line.empty() || ifpresent1(line, "Virus") < 0) continue;
    const std::size_t q1 = line.find('"');
    if (q1 == std::string::npos) continue;
    const std::size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string::npos) continue;
    const std::string first = line.substr(q1 + 1, q2 - q1 - 1);
    if (first.size() < path_ending.size() ||
        first.compare(first.size() - path_ending.size(), std::string::npos, path_ending) != 0)
      continue;
    // The line for the file: the name is the next quoted text.
    const std::size_t n1 = line.find('"', q2 + 1);
    const std::size_t n2 = n1 == std::string::npos ? std::string::npos : line.find('"', n1 + 1);
    if (n2 != std::string::npos) {
      virus = line.substr(n1, n2 - n1 + 1);
      action = ActionText(ifpresent1(std::string_view(line).substr(n2 + 1), "File disinfected: yes") >= 0);
    }
    break;
  }
  textfile_close(f);
}

void GetAvDatabaseInfo(const std::string& folder, std::string* time_text, std::string& newest_path,
                       std::uint64_t& size) {
  if (time_text) time_text->clear();
  std::string dir = folder;
  addslash(dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // sub-folders, FIFOs
    names.push_back(name);
  }
  ::closedir(d);
  // Listed by name ignoring case, as the directory search gives them there.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = a, lb = b;
    lowerstring(la);
    lowerstring(lb);
    return la != lb ? la < lb : a < b;
  });
  const bool has_avc =
      std::any_of(names.begin(), names.end(), [](const std::string& n) { return IEndsWith(n, ".AVC"); });

  bool found = false;
  struct timespec best {};
  std::string best_path;
  std::uint64_t best_size = 0;
  for (const std::string& name : names) {
    if (has_avc) {
      const std::size_t dot = name.find('.');
      if (dot != std::string::npos && name.size() - dot == 4 && IEndsWith(name, ".TXT")) continue;
    }
    const std::string full = dir + name;
    // Looked at, never opened: a FIFO put there since is not waited on.
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool newer = !found || st.st_mtim.tv_sec > best.tv_sec ||
                       (st.st_mtim.tv_sec == best.tv_sec && st.st_mtim.tv_nsec > best.tv_nsec);
    if (!newer) continue;
    found = true;
    best = st.st_mtim;
    best_path = full;
    best_size = static_cast<std::uint64_t>(st.st_size);
  }
  if (!found) return;
  newest_path = best_path;
  size = best_size;
  if (time_text) {
    std::tm tm{};
    const std::time_t t = best.tv_sec;
    localtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
    *time_text = text;
  }
}

}  // namespace px::engine
