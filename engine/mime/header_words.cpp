// Header comments, encoded words and parameters, and the wildcard match.
#include "engine/mime/header_words.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "engine/mime/base64_uu.h"
#include "engine/mime/charset_text.h"
#include "engine/mime/qp_codec.h"
#include "platform/text.h"

namespace px::engine {

namespace {

constexpr std::size_t npos = std::string::npos;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Blanks, line ends and the other control characters that readers of
// parameters pass over at the ends of a value (Python's str.strip does).
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1f);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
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

void trim_right(std::string& s, std::string_view chars) {
  std::size_t n = s.find_last_not_of(chars);
  s.resize(n == npos ? 0 : n + 1);
}

bool cjk_charset(std::string_view charset) {
  return px::istarts_with(charset, "GB") || px::istarts_with(charset, "KS") || px::istarts_with(charset, "BIG") ||
         px::istarts_with(charset, "EUC");
}

// A name of UTF-7 (RFC 2152), with or without an RFC 2231 language suffix:
// mail readers decode text in it as they decode any other charset.
bool utf7_charset(std::string_view charset) {
  charset = charset.substr(0, charset.find('*'));
  return px::iequals(charset, "utf-7") || px::iequals(charset, "unicode-1-1-utf-7") ||
         px::iequals(charset, "x-unicode-2-0-utf-7");
}

// A charset whose text is its bytes as they stand (UTF-8, US-ASCII): read
// in it, a name reads no otherwise, so it is not converted.
bool bytes_as_they_stand(std::string_view charset) {
  charset = charset.substr(0, charset.find('*'));
  return px::iequals(charset, "utf-8") || px::iequals(charset, "utf8") || px::iequals(charset, "us-ascii");
}

// UTF-7 text as UTF-8: each "+" run of base64 (ended by "-", which goes,
// or by any other character, which stays) gives UTF-16 units; "+-" is "+";
// the other characters stand for themselves.
std::string utf7_to_utf8(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '+') {
      out += text[i++];
      continue;
    }
    ++i;
    if (i < text.size() && text[i] == '-') {
      out += '+';
      ++i;
      continue;
    }
    std::string units;  // UTF-16 little-endian
    unsigned bits = 0, count = 0;
    for (std::size_t v; i < text.size() && (v = kAlphabet.find(text[i])) != npos; ++i) {
      bits = (bits << 6 | static_cast<unsigned>(v)) & 0x3fffff;
      count += 6;
      if (count >= 16) {
        count -= 16;
        const unsigned unit = (bits >> count) & 0xffff;
        units += static_cast<char>(unit & 0xff);
        units += static_cast<char>(unit >> 8);
      }
    }
    out += px::utf16le_to_utf8(units);
    if (i < text.size() && text[i] == '-') ++i;
  }
  return out;
}

// The encoded word that starts at `w` ("=?"): its end (after "?=") and its
// decoded text; npos when it is not well formed.
// With `in_charset`, the decoded bytes are read in the word's charset (as
// TextInCharset reads them) where iconv knows it.
std::size_t decode_word_at(const std::string& line, std::size_t w, std::string& decoded, bool* cjk_seen,
                           bool in_charset = false) {
  std::size_t q1 = line.find('?', w + 2);
  if (q1 == npos || q1 + 2 >= line.size() || line[q1 + 2] != '?') return npos;
  const char enc = px::ascii_upper(line[q1 + 1]);
  if (enc != 'Q' && enc != 'B') return npos;
  std::size_t end = line.find("?=", q1 + 3);
  if (end == npos) return npos;
  const std::string_view charset = std::string_view(line).substr(w + 2, q1 - (w + 2));
  if (cjk_seen && cjk_charset(charset)) *cjk_seen = true;
  std::string text = line.substr(q1 + 3, end - (q1 + 3));
  decoded.clear();
  if (enc == 'Q') {
    // "_" is the byte 0x20: written as its escape, so that a blank ending
    // the word stays (a blank read as such before a line's end is dropped).
    std::string escaped;
    for (char c : text) {
      if (c == '_')
        escaped += "=20";
      else
        escaped += c;
    }
    QpDecodeLine(escaped, decoded);
  } else {
    // Without its padding the last group is decoded too, as readers do.
    if (text.size() % 4 > 1) text.append(4 - text.size() % 4, '=');
    DecodeBase64Line(text, decoded, nullptr);
  }
  if (utf7_charset(charset)) {
    decoded = utf7_to_utf8(decoded);
  } else if (in_charset && !bytes_as_they_stand(charset)) {
    std::string read;
    if (TextInCharset(charset.substr(0, charset.find('*')), decoded, read)) decoded = std::move(read);
  }
  return end + 2;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int a, b;
    if (s[i] == '%' && i + 2 < s.size() && (a = hex_value(s[i + 1])) >= 0 && (b = hex_value(s[i + 2])) >= 0) {
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A parameter value as written: a quoted string loses its quotes and
// escapes (text after its closing quote is dropped); a token is taken
// trimmed up to the end.
std::string unquoted(std::string_view v) {
  v = trimmed(v);
  if (v.empty() || v.front() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      break;
    } else {
      out += v[i];
    }
  }
  return out;
}

// A parameter value as readers take it that unquote only a value quoted
// whole: the quotes at both ends go, "\\" and "\"" inside are undone; any
// other value stays as written.
std::string unquoted_whole(std::string_view v) {
  v = trimmed(v);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] == '\\' && i + 2 < v.size() && (v[i + 1] == '\\' || v[i + 1] == '"')) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

HeaderLine ClassifyHeaderLine(std::string_view line) {
  if (line.empty()) return HeaderLine::kOther;
  if (is_blank(line[0])) return HeaderLine::kContinuation;
  if (line.substr(0, 5) == "From ") return HeaderLine::kField;
  std::size_t i = 0;
  while (i < line.size() && IsFieldNameChar(line[i])) ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i < line.size() && line[i] == ':') return HeaderLine::kField;
  return HeaderLine::kOther;
}

bool IsLooseFieldLine(std::string_view line) {
  if (ClassifyHeaderLine(line) != HeaderLine::kField || line.substr(0, 5) == "From ") return false;
  const std::size_t colon = line.find(':');
  return colon != std::string_view::npos && colon > 0 && is_blank(line[colon - 1]);
}

bool IsContentFieldLine(std::string_view line) {
  return ClassifyHeaderLine(line) == HeaderLine::kField && px::istarts_with(line, "Content-");
}

bool FromLineWatch::Line(std::string_view line) {
  const bool first = first_;
  first_ = false;
  if (!line.empty() && is_blank(line[0])) return from_last_;
  from_last_ = !first && line.substr(0, 5) == "From ";
  return false;
}

int FieldNameFit(std::string_view field, std::string_view name) {
  if (!px::istarts_with(field, name)) return 0;
  std::size_t i = name.size();
  if (i < field.size() && field[i] == ':') return 2;
  while (i < field.size() && is_blank(field[i])) ++i;
  return (i > name.size() && i < field.size() && field[i] == ':') ? 1 : 0;
}

void StripHeaderComments(std::string& field) {
  if (!px::istarts_with(field, "Content-") && FieldNameFit(field, "MIME-Version") == 0) return;
  std::string out;
  out.reserve(field.size());
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\\' && i + 1 < field.size()) {
      if (depth == 0) {
        out += c;
        out += field[i + 1];
      }
      ++i;
      continue;
    }
    if (quoted) {
      out += c;
      if (c == '"') quoted = false;
      continue;
    }
    if (depth > 0) {
      if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
      continue;
    }
    if (c == '"') quoted = true;
    out += c;
  }
  trim_right(out, " \t\r\n");
  field = std::move(out);
}

MimeValue ParseMimeValue(std::string_view value) {
  MimeValue result;
  // Pieces split at ";" outside quoted strings.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      const char c = value[i];
      // An escaped character; an escaped quote never opens or closes a
      // quoted string, outside one either (as mail readers count quotes).
      if (c == '\\' && i + 1 < value.size() && (quoted || value[i + 1] == '"')) {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ';' || quoted) continue;
    }
    pieces.push_back(value.substr(start, i - start));
    start = i + 1;
  }
  result.token = px::to_lower_ascii(trimmed(pieces.front()));

  struct Section {
    int number;
    bool encoded;
    std::string text;
  };
  std::vector<std::pair<std::string, std::vector<Section>>> sections;  // in order of first appearance
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    std::string_view piece = pieces[p];
    // A parameter without "=" stands with an empty value, as mail readers
    // take it ("; name" names a file, with no name given).
    const std::size_t eq = piece.find('=');
    std::string name = px::to_lower_ascii(trimmed(piece.substr(0, eq)));
    if (name.empty()) continue;
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // RFC 2231: name*, name*N, name*N*
    const std::size_t star = name.find('*');
    if (star == npos || star == 0) {
      MimeParameter param{name, unquoted(raw), false, {}, {}};
      const std::string literal = unquoted_whole(raw);
      if (literal != param.value) param.literal = literal;
      result.params.push_back(std::move(param));
      continue;
    }
    std::string base = name.substr(0, star);
    std::string rest = name.substr(star + 1);
    int number = -1;
    bool encoded = false;
    if (rest.empty()) {
      encoded = true;
    } else {
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits == 0 || digits > 6 || !(digits == rest.size() || (digits + 1 == rest.size() && rest[digits] == '*'))) {
        result.params.push_back({name, unquoted(raw), false, {}, {}});
        continue;
      }
      number = std::stoi(rest.substr(0, digits));
      encoded = digits + 1 == rest.size();
    }
    auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == base; });
    if (it == sections.end()) {
      sections.push_back({base, {}});
      it = std::prev(sections.end());
    }
    it->second.push_back({number, encoded, unquoted(raw)});
  }
  for (auto& [name, list] : sections) {
    std::stable_sort(list.begin(), list.end(), [](const Section& a, const Section& b) { return a.number < b.number; });
    std::string joined;
    bool any_encoded = false;
    for (const Section& s : list) {
      if (s.encoded) {
        joined += percent_decoded(s.text);
        any_encoded = true;
      } else {
        joined += s.text;
      }
    }
    std::string in_charset;
    if (any_encoded) {
      // charset'language'value
      const std::size_t a1 = joined.find('\'');
      const std::size_t a2 = a1 == npos ? npos : joined.find('\'', a1 + 1);
      if (a2 != npos) {
        const std::string charset = joined.substr(0, a1);
        if (utf7_charset(charset)) {
          joined = utf7_to_utf8(joined.substr(a2 + 1));
        } else {
          joined.erase(0, a2 + 1);
          if (!charset.empty() && !bytes_as_they_stand(charset) && TextInCharset(charset, joined, in_charset) &&
              in_charset == joined)
            in_charset.clear();
        }
      }
    }
    result.params.push_back({name, joined, true, {}, std::move(in_charset)});
  }
  return result;
}

std::vector<std::string> ParameterValues(const MimeValue& value, std::string_view name) {
  std::vector<std::string> out;
  for (int extended = 0; extended < 2; ++extended)
    for (const auto& p : value.params)
      if (p.extended == (extended == 1) && p.name == name) {
        out.push_back(p.value);
        if (!p.literal.empty()) out.push_back(p.literal);
      }
  return out;
}

namespace {

// A character of a MIME token: printable, neither a blank nor a special.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == npos;
}

// Skips an escaped character (a backslash and what follows it, inside a
// quoted string or before a quote), as ParseMimeValue does; true when it did.
bool skip_escape(std::string_view v, std::size_t& i, bool quoted) {
  if (v[i] != '\\' || i + 1 >= v.size() || !(quoted || v[i + 1] == '"')) return false;
  ++i;
  return true;
}

// After the blank at `at`: another parameter, a word and "=".
bool parameter_follows(std::string_view v, std::size_t at) {
  std::size_t i = at;
  while (i < v.size() && is_blank(v[i])) ++i;
  const std::size_t word = i;
  while (i < v.size() && is_token_char(v[i])) ++i;
  if (i == word) return false;
  while (i < v.size() && is_blank(v[i])) ++i;
  return i < v.size() && v[i] == '=';
}

}  // namespace

std::string TokenMediaType(std::string_view value) {
  value = value.substr(0, value.find('\0'));  // read as a C string
  std::size_t i = 0;
  // Blanks, line breaks and comments (nested, a backslash escaping the
  // character after it); an unclosed comment runs to the end.
  auto skip_space_and_comments = [&] {
    while (i < value.size()) {
      const char c = value[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (c != '(') return;
      int depth = 0;
      for (; i < value.size(); ++i) {
        if (value[i] == '\\') {
          ++i;
          continue;
        }
        if (value[i] == '(') ++depth;
        if (value[i] == ')' && --depth == 0) break;
      }
      if (i < value.size()) ++i;
    }
  };
  auto token = [&] {
    const std::size_t from = i;
    while (i < value.size() && (static_cast<unsigned char>(value[i]) >= 0x80 || is_token_char(value[i]))) ++i;
    return px::to_lower_ascii(std::string(value.substr(from, i - from)));
  };
  skip_space_and_comments();
  const std::string type = token();
  skip_space_and_comments();
  if (type.empty() || i >= value.size() || value[i] != '/') return {};
  ++i;
  skip_space_and_comments();
  const std::string subtype = token();
  if (subtype.empty()) return {};
  return type + "/" + subtype;
}

std::vector<std::string> LenientParameterValues(std::string_view value, std::string_view name) {
  constexpr int kPlacesMax = 16;
  std::vector<std::string> out;
  int places = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size() && places < kPlacesMax; ++i) {
    if (skip_escape(value, i, quoted)) continue;
    if (value[i] == '"') quoted = !quoted;
    if (quoted || value[i] == '"' || (i > 0 && is_token_char(value[i - 1]))) continue;
    if (value.size() - i < name.size() || !px::iequals(value.substr(i, name.size()), name)) continue;
    // A parameter after a ";" is one every reader reads (RFC 2231 sections
    // among them): only those without one are read here.
    std::size_t before = i;
    while (before > 0 && is_blank(value[before - 1])) --before;
    if (before > 0 && value[before - 1] == ';') continue;
    // The name, an RFC 2231 tail ("*", "*0", "*0*"), blanks, "=".
    std::size_t j = i + name.size();
    while (j < value.size() && (value[j] == '*' || (value[j] >= '0' && value[j] <= '9'))) ++j;
    while (j < value.size() && is_blank(value[j])) ++j;
    if (j >= value.size() || value[j] != '=') continue;
    ++places;
    // Its value runs to the next ";", or to a blank after which another
    // parameter begins, outside quoted strings.
    std::size_t k = j + 1;
    for (bool q = false; k < value.size(); ++k) {
      if (skip_escape(value, k, q)) continue;
      if (value[k] == '"') q = !q;
      if (!q && (value[k] == ';' || (is_blank(value[k]) && parameter_follows(value, k)))) break;
    }
    const std::string piece = "x;" + std::string(value.substr(i, std::min(k, value.size()) - i));
    for (std::string& v : ParameterValues(ParseMimeValue(piece), name)) out.push_back(std::move(v));
  }
  return out;
}

namespace {

void decode_words(std::string& text, bool* cjk_seen, bool keep_nul, bool in_charset) {
  std::string out;
  std::size_t i = 0;
  std::size_t last_word_end = npos;  // in `out`
  while (i < text.size()) {
    const std::size_t w = text.find("=?", i);
    if (w == npos) {
      out.append(text, i, npos);
      break;
    }
    std::string decoded;
    const std::size_t end = decode_word_at(text, w, decoded, cjk_seen, in_charset);
    if (end == npos) {
      out.append(text, i, w + 2 - i);
      i = w + 2;
      last_word_end = npos;
      continue;
    }
    std::string_view between(text.data() + i, w - i);
    const bool only_blanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!(only_blanks && last_word_end == out.size())) out.append(between);
    if (!keep_nul) cut_at_nul(decoded);
    out += decoded;
    last_word_end = out.size();
    i = end;
  }
  text = std::move(out);
}

}  // namespace

void DecodeEncodedWords(std::string& text, bool* cjk_seen, bool keep_nul) {
  decode_words(text, cjk_seen, keep_nul, false);
}

void DecodeEncodedWordsInCharset(std::string& text) { decode_words(text, nullptr, true, true); }

std::string FirstEncodedWordCharset(std::string_view text) {
  const std::size_t w = text.find("=?");
  if (w == std::string_view::npos) return "";
  const std::size_t q = text.find('?', w + 2);
  if (q == std::string_view::npos) return "";
  std::string charset(text.substr(w + 2, q - (w + 2)));
  const std::size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != npos) charset.resize(star);
  for (char c : charset)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':')) return "";
  return charset;
}

std::string HeaderSafeText(std::string_view text, std::string_view charset) {
  std::string plain(text);
  bool high = false;
  for (char& c : plain) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
    if (u > 127) high = true;
  }
  if (!high || charset.empty()) return plain;
  // B words of at most 45 bytes each, one per line after the first.
  std::string out;
  for (std::size_t at = 0; at < plain.size(); at += 45) {
    std::string encoded;
    const std::string chunk = plain.substr(at, 45);
    Base64EncodeBuffer(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()), encoded);
    if (at > 0) out += "\r\n ";
    out += "=?" + std::string(charset) + "?B?" + encoded + "?=";
  }
  return out;
}
void DecodeNameParameter(std::string& line, int fileNameOption, bool* cjk_seen) {
  if (fileNameOption) {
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
  std::size_t k = px::ifind(line, "filename*=");
  std::size_t klen = 10;
  if (k == npos) {
    isFilename = false;
    k = px::ifind(line, "name*=");
    klen = 6;
  }
  if (k != npos && fileNameOption == 1) {
    std::size_t a1 = line.find('\'', k + klen);
    if (a1 == npos) return;
    std::size_t a2 = line.find('\'', a1 + 1);
    if (a2 == npos) return;
    std::string rest = line.substr(a2 + 1);
    for (char& c : rest)
      if (c == '%') c = '=';
    std::string value;
    QpDecodeLine(rest, value);
    cut_at_nul(value);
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
  std::size_t q1 = line.find('?', w + 2);
  std::string_view charset(line.data() + w + 2, (q1 == npos ? line.size() : q1) - (w + 2));
  if (cjk_seen && cjk_charset(charset)) *cjk_seen = true;
  if (q1 != npos && q1 + 2 < line.size() && line[q1 + 2] == '?') line[q1 + 1] = px::ascii_upper(line[q1 + 1]);
  std::string decoded;
  const std::size_t end = decode_word_at(line, w, decoded, nullptr);
  if (end == npos) {
    make_name_safe(line, w);
    return;
  }
  cut_at_nul(decoded);
  if (fileNameOption == 1) make_name_safe(decoded);
  line = line.substr(0, w) + decoded + line.substr(end);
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
        if (*t != '.') ++t;
      } else if (*p == '?' || px::ascii_lower(*p) == px::ascii_lower(*t)) {
        ++p;
        ++t;
      } else {
        return 0;
      }
    } else if (px::ascii_lower(*t) == px::ascii_lower(*p)) {
      ++p;  // the star ends at the first occurrence: no backtracking
      ++t;
      inStar = false;
    } else {
      ++t;
    }
  }
  if (!any) return 0;
  if (inStar) return *p == '\0' ? 1 : 0;
  return (*p == '\0' && *t == '\0') ? 1 : 0;
}

}  // namespace px::engine
