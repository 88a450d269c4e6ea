// In-place string helpers: trimming, the comma-list walker behind every
// list-valued setting, case-insensitive search and replace, and the
// normaliser used by the phrase search.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "utility/general.h"

namespace px {

namespace {

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Result convention of the trimmers: index of the last kept character, -1
// when nothing is left.
int last_index(const std::string& s) { return s.empty() ? -1 : static_cast<int>(s.size()) - 1; }

void trim_right(std::string& s) {
  std::size_t end = s.size();
  while (end > 0 && is_trailing_space(s[end - 1])) --end;
  s.erase(end);
}

}  // namespace

unsigned char ansi_tolower(unsigned char c) {
  // Windows-1252 lower-casing, as the system's ANSI code page does it.
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A:
      return 0x9A;  // S caron
    case 0x8C:
      return 0x9C;  // OE
    case 0x8E:
      return 0x9E;  // Z caron
    case 0x9F:
      return 0xFF;  // Y diaeresis
    default:
      return c;
  }
}

bool ansi_isalnum(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

int processmystring1(std::string& s) {
  if (s.empty()) return 0;
  std::size_t start = 0;
  while (start < s.size() && is_blank_or_tab(s[start])) ++start;
  s.erase(0, start);
  trim_right(s);
  return last_index(s);
}

int processmystring2(std::string& s) {
  if (s.empty()) return 0;
  trim_right(s);
  return last_index(s);
}

void processcommalist(std::string_view list, std::string& item, int& position) {
  if (position == -1) return;
  item.clear();
  std::size_t pos = position < 0 ? list.size() : static_cast<std::size_t>(position);
  while (pos < list.size()) {
    const std::size_t comma = list.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    item.assign(list.substr(pos, end - pos));
    pos = comma == std::string_view::npos ? list.size() : comma + 1;
    processmystring1(item);
    if (!item.empty()) break;
  }
  position = item.empty() ? -1 : static_cast<int>(pos);
}

int ifpresent1(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return -1;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && px::ascii_lower(text[i + k]) == px::ascii_lower(pattern[k])) ++k;
    if (k == pattern.size()) return static_cast<int>(i);
  }
  return -1;
}

void ReplaceString(std::string& text, std::string_view find, std::string_view replacement) {
  if (replacement.empty() || find.empty()) return;
  std::size_t from = 0;
  while (from <= text.size()) {
    const int hit = ifpresent1(std::string_view(text).substr(from), find);
    if (hit < 0) break;
    const std::size_t at = from + static_cast<std::size_t>(hit);
    text.replace(at, find.size(), replacement);
    from = at + replacement.size();
  }
}

void RemoveSpaces(std::string& s) {
  std::erase_if(s, [](char c) { return is_blank_or_tab(c); });
}

void TruncateIfTabsOrSpaces(std::string& s) {
  for (char c : s) {
    if (!is_blank_or_tab(c)) return;
  }
  s.clear();
}

std::string OneLineText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

void lowerstring(std::string& s) {
  for (char& c : s) c = static_cast<char>(ansi_tolower(static_cast<unsigned char>(c)));
}

void resetval(void* buffer, int count, int value) {
  if (buffer == nullptr || count <= 0) return;
  std::memset(buffer, value, static_cast<std::size_t>(count));
}

int removenonalpha(std::string& s, int count) {
  if (count <= 0) {
    s.clear();
    return 0;
  }
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(count));
  std::size_t out = 0;
  bool previous_blank = true;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '.' || c == ',' || c == ';' || c == '-') c = ' ';
    if (c == ' ') {
      if (!previous_blank) s[out++] = ' ';
      previous_blank = true;
    } else if (ansi_isalnum(c)) {
      s[out++] = static_cast<char>(c);
      previous_blank = false;
    }
  }
  s.resize(out);
  return static_cast<int>(out);
}

std::vector<std::string> CommaListItems(std::string_view list) {
  std::vector<std::string> items;
  std::string item;
  int position = 0;
  for (;;) {
    processcommalist(list, item, position);
    if (position < 0 || item.empty()) break;
    items.push_back(item);
  }
  return items;
}

std::string CommaListText(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace px
