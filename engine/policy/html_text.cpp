#include "engine/policy/html_text.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace px::engine {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Elements a mail reader lays out as blocks of their own (and the line
// break): between two letters they show as a break.
constexpr std::string_view kBlockTags[] = {
    "address",   "article",  "aside",      "blockquote", "body",   "br",       "caption", "center",
    "col",       "colgroup", "dd",         "details",    "dialog", "dir",      "div",     "dl",
    "dt",        "fieldset", "figcaption", "figure",     "footer", "form",     "frame",   "frameset",
    "h1",        "h2",       "h3",         "h4",         "h5",     "h6",       "head",    "header",
    "hgroup",    "hr",       "html",       "iframe",     "legend", "li",       "listing", "main",
    "menu",      "nav",      "noframes",   "noscript",   "ol",     "optgroup", "option",  "p",
    "plaintext", "pre",      "script",     "section",    "style",  "summary",  "table",   "tbody",
    "td",        "tfoot",    "th",         "thead",      "title",  "tr",       "ul",      "xmp",
};

enum class TagShows { kBlank, kNothing };

// What the tag between "<" and ">" shows: a block-level one a blank, any
// other named one nothing; something without a name stays a blank.
TagShows ShownTag(std::string_view inside) {
  std::size_t i = 0;
  if (i < inside.size() && inside[i] == '/') ++i;
  if (i >= inside.size() || !IsLetter(inside[i])) return TagShows::kBlank;
  std::string name;
  while (i < inside.size() && name.size() <= 16 &&
         (IsLetter(inside[i]) || IsDigit(inside[i]) || inside[i] == '-' || inside[i] == ':'))
    name += Lower(inside[i++]);
  const bool block = std::find(std::begin(kBlockTags), std::end(kBlockTags), name) != std::end(kBlockTags);
  return block ? TagShows::kBlank : TagShows::kNothing;
}

// The characters of Windows-1252 at 0x80 to 0x9F, by their code points.
struct HighCharacter {
  unsigned code_point;
  unsigned char byte;
};
constexpr HighCharacter kWindows1252High[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
    {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

// The byte a character shows as in the 8-bit text, or -1 when it shows
// nothing (a soft hyphen, a zero-width character).
int ShownByte(unsigned long code_point) {
  switch (code_point) {
    case 0xAD:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
      return -1;
    case 0:
    case 0xA0:
      return ' ';
    default:
      break;
  }
  // Numeric references to 0x80-0x9F name the Windows-1252 characters there,
  // as mail readers take them: the same bytes.
  if (code_point < 0x100) return static_cast<int>(code_point);
  for (const HighCharacter& h : kWindows1252High)
    if (h.code_point == code_point) return h.byte;
  return ' ';  // wide blanks, and characters the 8-bit set has no place for
}

// A character reference at text[at] (an "&"): where it ends and what it
// shows. False when the text there is no reference.
bool Reference(std::string_view text, std::size_t at, std::size_t& end, int& shown) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    unsigned base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
      base = 16;
      ++i;
    }
    unsigned long code_point = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      const char c = Lower(text[i]);
      unsigned d;
      if (IsDigit(c))
        d = static_cast<unsigned>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else
        break;
      code_point = std::min<unsigned long>(code_point * base + d, 0x110000);  // beyond Unicode: no character
    }
    if (digits == 0) return false;
    if (i < text.size() && text[i] == ';') ++i;
    end = i;
    shown = code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF) ? ' ' : ShownByte(code_point);
    return true;
  }
  char name[33];
  std::size_t n = 0;
  while (i < text.size() && n + 1 < sizeof name && (IsLetter(text[i]) || IsDigit(text[i]))) name[n++] = text[i++];
  if (n == 0 || !IsLetter(name[0]) || i >= text.size() || text[i] != ';') return false;
  name[n] = '\0';
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name));
  if (!entity) return false;
  end = i + 1;
  shown = ShownByte(entity->value);
  return true;
}

}  // namespace

void StripHtmlTags(char* buffer, std::size_t& length) {
  // Written in place: what a piece of the text shows is never longer than
  // the piece, so the output never overtakes the input.
  const std::string_view text(buffer, length);
  std::size_t out = 0;
  std::size_t i = 0;
  while (i < length) {
    const char c = buffer[i];
    if (c == '<') {
      if (text.substr(i, 4) == "<!--") {
        const std::size_t close = text.find("-->", i + 2);
        if (close == npos) {
          buffer[out++] = ' ';
          break;
        }
        i = close + 3;
        continue;
      }
      const std::size_t close = text.find('>', i + 1);
      if (close == npos) {
        buffer[out++] = ' ';
        break;
      }
      if (ShownTag(text.substr(i + 1, close - i - 1)) == TagShows::kBlank) buffer[out++] = ' ';
      i = close + 1;
      continue;
    }
    std::size_t end = 0;
    int shown = 0;
    if (c == '&' && Reference(text, i, end, shown)) {
      if (shown >= 0) buffer[out++] = static_cast<char>(shown);
      i = end;
      continue;
    }
    buffer[out++] = buffer[i++];
  }
  if (out < length) std::memset(buffer + out, 0, length - out);
  length = out;
}

void StripHtmlTags(std::string& text) {
  std::size_t length = text.size();
  StripHtmlTags(text.data(), length);
  text.resize(length);
}

}  // namespace px::engine
