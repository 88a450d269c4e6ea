// libFuzzer target: the name and list helpers that see attachment names and
// header text from mail. Input: up to three NUL-separated texts (name or
// list, a search text, its replacement); the first byte picks options.
#include <cstdint>
#include <string>

#include "utility/general.h"

using namespace px;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t c1 = in.find('\0');
  const std::size_t c2 = c1 == std::string::npos ? std::string::npos : in.find('\0', c1 + 1);
  const std::string text = in.substr(0, c1);
  const std::string find = c1 == std::string::npos ? std::string() : in.substr(c1 + 1, c2 - c1 - 1);
  const std::string repl = c2 == std::string::npos ? std::string() : in.substr(c2 + 1);

  // Attachment names: the result never grows, a full name stays in bounds.
  {
    std::string path = text, name, full;
    const int r = getfn_with(path, name, (flags & 1) ? &full : nullptr, flags & 2);
    if ((r != 0 && r != 1) || path.size() > text.size() || name.size() > path.size() || full.size() > 248)
      __builtin_trap();
    std::string upper = text;
    const std::string part = getfnptr(upper);
    if (upper.size() != text.size() || part.size() > upper.size()) __builtin_trap();
  }

  // Comma lists end, with items that are each shorter than the list.
  {
    std::string item;
    int pos = 0;
    std::size_t n = 0;
    for (;;) {
      processcommalist(text, item, pos);
      if (pos == -1 || item.empty()) break;
      if (++n > text.size() || item.size() > text.size()) __builtin_trap();
    }
    if (CommaListItems(text).size() != n) __builtin_trap();
  }

  // Replacing goes on behind each replacement: it ends, and grows by at
  // most the replacement per occurrence.
  {
    std::string s = text;
    ReplaceString(s, find, repl);
    const std::size_t most = find.empty() ? text.size() : text.size() + (text.size() / find.size()) * repl.size();
    if (s.size() > most) __builtin_trap();
    const int at = ifpresent1(text, find);
    if (at < -1 || (at >= 0 && static_cast<std::size_t>(at) + find.size() > text.size())) __builtin_trap();
  }

  // The phrase-search normalisation never grows the text.
  {
    std::string s = text;
    const int n = removenonalpha(s, static_cast<int>(s.size()));
    if (n < 0 || static_cast<std::size_t>(n) != s.size() || s.size() > text.size()) __builtin_trap();
  }
  return 0;
}
