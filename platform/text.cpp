/*
 * Compares, searches, trims, cuts and converts byte strings without keeping any state between
 * calls. The ASCII case folding feeds iequals, on which the prefix, suffix and substring tests
 * rest, so all of them agree on what counts as equal. html_cut starts from the cut utf8_cut gives
 * and can only move it further back. The UTF-16 decoder sends its code points through append_utf8,
 * while the two Windows-1252 converters share one table, so 8-bit text survives the way there and
 * back.
 */
#include "platform/text.h"

namespace px {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a suffix longer than
  // the text.
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t ifind(std::string_view text, std::string_view pattern, std::size_t from) {
  // A start equal to the text's size is let through, so an empty pattern is found at the very end:
  // in "abc" from 3 gives 3.
  if (from > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i)
    if (iequals(text.substr(i, pattern.size()), pattern)) return i;
  return std::string_view::npos;
}

bool icontains(std::string_view text, std::string_view pattern) {
  return ifind(text, pattern) != std::string_view::npos;
}

bool has_control_character(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

std::string_view trim_view(std::string_view text, std::string_view blanks) {
  const std::size_t begin = text.find_first_not_of(blanks);
  // Text of blanks alone ends here, so the search from the back below always finds a character.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string trim(std::string_view text, std::string_view blanks) { return std::string(trim_view(text, blanks)); }

std::string no_trailing_slash(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

std::size_t utf8_cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // A character is at most four bytes: its first byte lies at most three
  // before the first byte left out.
  std::size_t first = max;
  while (first > 0 && max - first < 3 && (byte(first) & 0xC0) == 0x80) --first;
  // Either the first byte left out is no continuation byte, so nothing is split, or going back
  // would take nothing and a caller cutting in a loop would not advance.
  if (first == max || first == 0) return max;
  const unsigned char b = byte(first);
  // Continuation bytes, ASCII and 0xF8 up give 0 and keep the cut at max. For the bytes 61 C3 A9
  // and max 2, first is 1 and length 2 exceeds the 1 byte before the cut, so the result is 1.
  const std::size_t length = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  return length > max - first ? first : max;
}

std::size_t html_cut(std::string_view text, std::size_t max) {
  const std::size_t cut = utf8_cut(text, max);
  if (cut >= text.size()) return cut;
  auto in_reference = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
  };
  if (text[cut] != ';' && !in_reference(text[cut])) return cut;
  constexpr std::size_t kLongestReference = 32;
  // Goes back over letters, digits and "#" to an "&": "x&amp;y" cut at 4, before the p, comes back
  // to 1. A ";" on the way ends the search, since that reference is already whole.
  for (std::size_t at = cut; at > 0 && cut - at < kLongestReference;) {
    const char c = text[--at];
    if (c == '&') return at > 0 ? at : cut;
    if (!in_reference(c)) break;
  }
  return cut;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  auto unit_at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit = unit_at(i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      unsigned low = unit_at(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step then skips
        // the low half.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Only this unit is replaced; the one after it is decoded on its own in the next round.
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
    append_utf8(out, unit);
  }
  return out;
}

namespace {

unsigned unit_at(std::string_view bytes, std::size_t i, bool big_endian) {
  const unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
  return big_endian ? (a << 8 | b) : (b << 8 | a);
}

void append_unit(std::string& out, unsigned unit, bool big_endian) {
  const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
  out += big_endian ? high : low;
  out += big_endian ? low : high;
}

}  // namespace

namespace {

// The characters of the bytes 0x80 to 0x9F in Windows-1252.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string cp1252_to_utf16(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    append_unit(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b, big_endian);
  }
  return out;
}

std::optional<std::string> utf16_to_cp1252(std::string_view units, bool big_endian, std::size_t* offset) {
  std::string out;
  out.reserve(units.size() / 2);
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    const unsigned unit = unit_at(units, i, big_endian);
    // U+0080 to U+009F are left to the table: U+0081 is found at index 1 and becomes 0x81, while
    // U+0080 is not in it and fails.
    if (unit < 0x80 || (unit >= 0xA0 && unit < 0x100)) {
      out += static_cast<char>(unit);
      continue;
    }
    std::size_t k = 0;
    while (k < 32 && kCp1252High[k] != unit) ++k;
    if (k == 32) {
      if (offset) *offset = i;
      return std::nullopt;
    }
    out += static_cast<char>(0x80 + k);
  }
  return out;
}

}  // namespace px
