#pragma once
// Small string and name helpers shared by every part of the tree: ASCII
// case (Windows compares file, key and object names that way), blanks at
// the ends of a text, and trailing separators of a directory name. Look
// here before writing one of these again; all of them leave the locale out.
#include <optional>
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
// Whether `text` holds a control character other than TAB (NUL, CR, LF,
// ...): what no setting may hold (the ini and registry writers refuse it).
bool has_control_character(std::string_view text);

std::string_view trim_view(std::string_view text, std::string_view blanks = kLineBlanks);
std::string trim(std::string_view text, std::string_view blanks = kLineBlanks);

// A directory name without its trailing separators ("/" or "\"), however
// many; a name made only of separators keeps its first character (the root
// stays "/").
std::string no_trailing_slash(std::string dir);

// UTF-16 little-endian units (an odd last byte ignored) as UTF-8; a
// surrogate without its partner becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// Windows-1252 text as UTF-16 units of either byte order, as the Windows
// "A" functions convert it: every byte is one character (the five bytes
// the code page leaves unassigned stand for U+0081, U+008D, U+008F, U+0090
// and U+009D), so any 8-bit text converts and comes back byte for byte.
std::string cp1252_to_utf16(std::string_view text, bool big_endian);
// UTF-16 units of either byte order as Windows-1252; nullopt when a unit
// is no Windows-1252 character (a surrogate included), with its byte
// offset in *offset when given. An odd last byte is not read.
std::optional<std::string> utf16_to_cp1252(std::string_view units, bool big_endian, std::size_t* offset = nullptr);

// How many bytes of `text`, at most `max`, to take so that no UTF-8
// character is cut: a cut at `max` that falls inside one moves back to the
// character's first byte (unless that is the text's first: a cut takes
// something). Bytes that are not UTF-8 there are cut at `max`; a `text` no
// longer than `max` is taken whole.
std::size_t utf8_cut(std::string_view text, std::size_t max);
// utf8_cut for a line of HTML: a cut that would fall inside a character
// reference ("&amp;", "&#233;": an "&" at most 32 bytes back, letters,
// digits and "#" after it, more of them or its ";" after the cut) moves back
// to its "&", unless that is the text's first byte.
std::size_t html_cut(std::string_view text, std::size_t max);

// Appends the UTF-8 form of `cp` (one to four bytes; any value below
// 0x200000 is encoded, surrogates included, so byte order follows value
// order).
void append_utf8(std::string& out, unsigned cp);

}  // namespace px
