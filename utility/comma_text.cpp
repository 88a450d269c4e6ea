/*
 * Splits a comma text into items in one pass over its bytes, and joins items back into such a
 * text. Both directions use the same blank test, so the join quotes whatever the split would cut
 * or drop.
 */
#include "utility/comma_text.h"

namespace px {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (p < n && Blank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      bool closed = false;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          closed = true;
          break;
        }
        item += text[p++];
      }
      if (!closed && !item.empty()) item.pop_back();  // runs to the end without its last character
    } else {
      // The item is empty only when text[p] is a comma, which is consumed below, so the loop still
      // moves on. A quote inside the item is ordinary text.
      const std::size_t from = p;
      while (p < n && !Blank(text[p]) && text[p] != ',') ++p;
      item = std::string(text.substr(from, p - from));
    }
    items.push_back(std::move(item));
    while (p < n && Blank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      // A comma right after this one starts an empty item.
      ++p;
      while (p < n && Blank(text[p])) ++p;
    }
  }
  return items;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& item = items[i];
    // An unquoted empty item at the end would be lost: "x," splits into just "x".
    bool quote = item.empty();
    for (char c : item) quote |= Blank(c) || c == ',' || c == '"';
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace px
