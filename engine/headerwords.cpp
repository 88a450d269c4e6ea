// Header comments, encoded words and parameters, and the wildcard match.
#include "engine/headerwords.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include "engine/base64uu.h"
#include "engine/qpcodec.h"

bool CjkCharsetSeen = false;

namespace {

constexpr std::size_t npos = std::string::npos;

// Only A to Z change, whatever the locale, so bytes above 127 in single-byte or CJK text are never
// altered.
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool istarts(std::string_view s, std::string_view prefix) {
  // The length is checked first because a view need not end in a NUL; the comparison must not run
  // past it.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::size_t ifind(const std::string& s, std::string_view needle) {
  if (needle.size() > s.size()) return npos;
  // The bound is written as a sum, since a subtraction of unsigned sizes could wrap.
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (strncasecmp(s.data() + i, needle.data(), needle.size()) == 0) return i;
  return npos;
}

bool not_allowed_in_name(char c) { return c == '?' || c == '*' || c == '\\' || c == '/' || c == ':'; }

void make_name_safe(std::string& s, std::size_t from = 0, std::size_t to = npos) {
  if (to > s.size()) to = s.size();
  for (std::size_t i = from; i < to; ++i)
    if (not_allowed_in_name(s[i])) s[i] = '_';
}

// Decoded text ends at its first NUL, as a C string would.
void cut_at_nul(std::string& s) {
  std::size_t z = s.find('\0');
  if (z != npos) s.resize(z);
}

// The first ")" at or after `from` that has no "(" between `from` and it.
std::size_t orphan_close(const std::string& line, std::size_t from) {
  std::size_t close = line.find(')', from);
  if (close == npos) return npos;
  // Only the first ")" is judged. In "a (b) c)" it belongs to the "(" before it, so the result is
  // npos although the last ")" has no partner.
  std::size_t open = line.find('(', from);
  return (open != npos && open < close) ? npos : close;
}

void trim_right(std::string& s, std::string_view chars) {
  // npos means that there is nothing but trimmed characters, or nothing at all; the string then
  // becomes empty.
  std::size_t n = s.find_last_not_of(chars);
  s.resize(n == npos ? 0 : n + 1);
}

}  // namespace

void RemoveQuotedPairs(std::string& line) {
  // The text is packed in place: w never passes r, so no unread character is overwritten. "a\bc"
  // becomes "ac".
  std::size_t w = 0;
  for (std::size_t r = 0; r < line.size(); ++r) {
    if (line[r] == '\\') {
      ++r;  // the backslash and the character after it go
      continue;
    }
    line[w++] = line[r];
  }
  line.resize(w);
}

std::size_t FindCommentEnd(std::string& text, std::size_t pos) {
  // A list of positions takes the place of recursion, so deep nesting costs heap memory and not
  // stack.
  std::vector<std::size_t> opens;  // nested comments not yet closed
  std::size_t i = pos;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\0') return npos;
    if (c == ')') {
      if (opens.empty()) return i;
      std::size_t o = opens.back();
      opens.pop_back();
      // With "a (b) c) rest" and pos 0, "(b)" at 2 to 4 is deleted and the scan goes on at 2; the
      // ")" now at 4 is returned. Deletions happen at or after pos only, so indexes before it stay
      // valid for the caller.
      text.erase(o, i - o + 1);
      i = o;  // go on with what now stands where the nested comment began
      continue;
    }
    if (c == '(') opens.push_back(i);
    ++i;
  }
  return npos;
}

void StripHeaderComments(std::string& line) {
  if (line.empty()) return;
  const bool continuation = line[0] == ' ' || line[0] == '\t';
  const bool mime = istarts(line, "Mime") || istarts(line, "Con") || continuation || line[0] == '-';
  if (!mime) {
    std::size_t colon = line.find(':');
    if (colon == npos) return;
    std::size_t mark = line.find_first_of("()\\");
    if (mark == npos || mark > colon) return;
  }
  RemoveQuotedPairs(line);
  // A line such as "\:" consists of one quoted pair and is empty by now.
  if (line.empty()) return;

  if (mime) {
    // A ")" with no "(" before it closes a comment opened on an earlier line.
    std::size_t close = orphan_close(line, 0);
    if (close != npos) {
      if (continuation) {
        // Keeps the leading blank, which marks the line as a continuation, and deletes up to and
        // including the ")".
        line.erase(1, close);
      } else {
        std::size_t start = line.find(':');
        if (start != npos) ++start;
        else start = line.find(' ');
        // Each turn deletes one leftover comment end: "Content-Type: x) y) text/plain" loses " x)"
        // and then " y)". A ")" before start belongs to the field name and must stop the loop, or
        // the length below would wrap.
        while (start != npos && close != npos && close >= start) {
          line.erase(start, close - start + 1);
          close = orphan_close(line, start);
        }
      }
    }
  }

  bool changed = false;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = line.find('(', pos);
    if (open == npos) break;
    std::size_t end = FindCommentEnd(line, open + 1);
    changed = true;
    if (end == npos) {
      // The comment goes on in the next line, where the search for a ")" without "(" removes its
      // rest. The blanks put here are trimmed below.
      for (std::size_t i = open; i < line.size(); ++i) line[i] = ' ';
      break;
    }
    // One more ")" with no "(" before it is counted as part of the comment: "a (b) c) d" becomes
    // "a  d".
    std::size_t further = line.find(')', end + 1);
    if (further != npos) {
      std::size_t reopen = line.find('(', end + 1);
      if (reopen == npos || reopen > further) end = further;
    }
    line.erase(open, end - open + 1);
    pos = open;
  }
  if (changed) {
    trim_right(line, " \t\r\n");
    // The header pass takes an empty line for the end of the header, so a continuation line must
    // not become one.
    if (continuation && line.empty()) line = "\tdummy";
  }
}

void DecodeNameParameter(std::string& line, int fileNameOption) {
  if (fileNameOption) {
    // Removes blanks around the first "=", so that `name = "x.txt" ` becomes `name="x.txt"`. The
    // end of the line is trimmed only if a blank follows the "=".
    std::size_t eq = line.find('=', 1);
    if (eq != npos) {
      std::size_t b = eq;
      while (b > 0 && line[b - 1] == ' ') --b;
      line.erase(b, eq - b);
      eq = b;
      if (eq + 1 < line.size() && line[eq + 1] == ' ') {
        std::string rest = line.substr(eq + 1);
        std::size_t first = rest.find_first_not_of(" \t\r\n");
        rest = first == npos ? std::string() : rest.substr(first);
        trim_right(rest, " \t\r\n");
        line.resize(eq + 1);
        line += rest;
      }
    }
  }

  // RFC 2231 extended parameter.
  bool isFilename = true;
  // The longer key is tried first because "name*=" also occurs inside "filename*=".
  std::size_t k = ifind(line, "filename*=");
  std::size_t klen = 10;
  if (k == npos) {
    isFilename = false;
    k = ifind(line, "name*=");
    klen = 6;
  }
  if (k != npos && fileNameOption == 1) {
    // The value follows the second apostrophe, after charset and language. With fewer than two
    // apostrophes the line is left without further decoding.
    std::size_t a1 = line.find('\'', k + klen);
    if (a1 == npos) return;
    std::size_t a2 = line.find('\'', a1 + 1);
    if (a2 == npos) return;
    std::string rest = line.substr(a2 + 1);
    // Percent escapes become quoted-printable ones, so "%20" is decoded as "=20". All the rest of
    // the line counts as the value, later parameters included.
    for (char& c : rest)
      if (c == '%') c = '=';
    std::string value;
    QpDecodeLine(rest, value);
    cut_at_nul(value);
    // Must follow the decoding: "%2F" turns into "/" only there.
    make_name_safe(value);
    line.resize(k);
    line += isFilename ? "filename=\"" : "name=\"";
    line += value;
    line += '"';
    return;
  }

  // RFC 2047 encoded word: the first one of the line.
  std::size_t w = line.find("=?");
  if (w == npos) return;
  // Without a further "?" the charset runs to the end of the line. It is checked before the word
  // proves complete, so a broken word sets the flag too.
  std::size_t q1 = line.find('?', w + 2);
  std::string_view charset(line.data() + w + 2, (q1 == npos ? line.size() : q1) - (w + 2));
  if (istarts(charset, "GB") || istarts(charset, "KS") || istarts(charset, "BIG") || istarts(charset, "EUC"))
    CjkCharsetSeen = true;
  std::size_t end = npos;
  char enc = 0;
  if (q1 != npos && q1 + 2 < line.size() && line[q1 + 2] == '?') {
    line[q1 + 1] = upper_ascii(line[q1 + 1]);
    enc = line[q1 + 1];
    // The search starts behind the "?" that follows the encoding letter, so that this "?" and a
    // "=" beginning the text are not taken for the end.
    if (enc == 'Q' || enc == 'B') end = line.find("?=", q1 + 3);
  }
  if (end == npos) {
    // An incomplete or unknown word is not decoded; from its "=?" to the end of the line the
    // forbidden characters become "_", whatever fileNameOption is.
    make_name_safe(line, w);
    return;
  }
  std::string text = line.substr(q1 + 3, end - (q1 + 3));
  std::string decoded;
  if (enc == 'Q') QpDecodeLine(text, decoded);
  else DecodeBase64Line(text, decoded, nullptr);
  cut_at_nul(decoded);
  if (fileNameOption == 1) make_name_safe(decoded);
  line = line.substr(0, w) + decoded + line.substr(end + 2);
}

int WildcardMatch(const char* pattern, const char* text) {
  if (!pattern || !text) return 0;
  const char* p = pattern;
  const char* t = text;
  bool inStar = false;
  bool any = false;
  while (*p && *t) {
    any = true;
    if (!inStar) {
      if (*p == '*' || *p == '#') {
        inStar = true;
        ++p;
        // The star takes its one required character here, but none before a ".", which lets
        // "*.exe" match ".exe".
        if (*t != '.') ++t;
      } else if (*p == '?' || lower_ascii(*p) == lower_ascii(*t)) {
        ++p;
        ++t;
      } else {
        return 0;
      }
    } else if (lower_ascii(*t) == lower_ascii(*p)) {
      ++p;  // the star ends at the first occurrence: no backtracking
      ++t;
      inStar = false;
    } else {
      ++t;
    }
  }
  if (!any) return 0;
  // A star at the end of the pattern covers all the remaining text. If pattern characters are left
  // instead, the text ran out before the star could end, as with "*x" on "ab".
  if (inStar) return *p == '\0' ? 1 : 0;
  return (*p == '\0' && *t == '\0') ? 1 : 0;
}
