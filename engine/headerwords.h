#pragma once
// Header words, parameters, comments and the wildcard match of the
// administrator's lists. All work on single-byte text without code page
// conversion; the editing functions change their argument in place.
#include <cstddef>
#include <string>

// Set when an encoded word names a charset beginning with GB, KS, BIG or EUC
// (any case). Per-message state: the spool loop clears it for every message;
// the Subject handler reads it.
extern bool CjkCharsetSeen;

// Removes RFC 822 comments from MIME header lines (lines beginning with
// "Mime", "Con", a blank, a TAB or "-") and from other lines that have a
// parenthesis or backslash before their first ":"; other lines (From,
// Subject ...) are left alone. A continuation line left empty becomes
// "\tdummy".
void StripHeaderComments(std::string& line);

// For text starting at `pos` (just after an opening parenthesis): the index
// of the matching ")", or npos. Nested comments met on the way are deleted
// from `text`, parentheses included.
std::size_t FindCommentEnd(std::string& text, std::size_t pos);

// Deletes every backslash with the character after it (a final backslash
// alone).
void RemoveQuotedPairs(std::string& line);

// Turns an RFC 2231 extended parameter ("filename*=" / "name*=", only with
// fileNameOption 1) or the first RFC 2047 encoded word of the line into plain
// text. With fileNameOption 1 the result is made safe as a file name: "?",
// "*", "\", "/" and ":" become "_".
void DecodeNameParameter(std::string& line, int fileNameOption);

// Case-insensitive (ASCII) match of `text` against a list pattern: "?" takes
// one character; "*" and "#" take one or more characters (none before a "."),
// ending at the first occurrence of the next pattern character (no
// backtracking: "*.exe" matches "a.exe" but not "a.b.exe"). 1 match, 0 not;
// 0 for a null or empty pattern or text.
int WildcardMatch(const char* pattern, const char* text);
