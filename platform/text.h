#pragma once
// Small string and name helpers shared by every part of the tree: ASCII
// case (Windows compares file, key and object names that way), blanks at
// the ends of a text, and trailing separators of a directory name. Look
// here before writing one of these again; all of them leave the locale out.
#include <string>
#include <string_view>

namespace px {

char ascii_lower(char c);
char ascii_upper(char c);
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

// ASCII case-insensitive comparison, as Windows compares file, key and
// object names.
bool iequals(std::string_view a, std::string_view b);
// True when `text` begins (ends) with `prefix` (`suffix`), ASCII case ignored.
bool istarts_with(std::string_view text, std::string_view prefix);
bool iends_with(std::string_view text, std::string_view suffix);
// Where `pattern` first occurs in `text` at or after `from`, ASCII case
// ignored; npos when nowhere (an empty pattern is found at `from`).
std::size_t ifind(std::string_view text, std::string_view pattern, std::size_t from = 0);
bool icontains(std::string_view text, std::string_view pattern);

// Blanks, tabs, CR and LF: what a line read from a file may carry around
// its text.
inline constexpr std::string_view kLineBlanks = " \t\r\n";
// `text` without the characters of `blanks` at either end.
std::string_view trim_view(std::string_view text, std::string_view blanks = kLineBlanks);
std::string trim(std::string_view text, std::string_view blanks = kLineBlanks);

// A directory name without its trailing separators ("/" or "\"), however
// many; a name made only of separators keeps its first character (the root
// stays "/").
std::string no_trailing_slash(std::string dir);

// UTF-16 little-endian units (an odd last byte ignored) as UTF-8; a
// surrogate without its partner becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp` (one to four bytes; any value below
// 0x200000 is encoded, surrogates included, so byte order follows value
// order).
void append_utf8(std::string& out, unsigned cp);

}  // namespace px
