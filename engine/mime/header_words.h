#pragma once
// Header words, parameters, comments and the wildcard match of the
// administrator's lists. All work on single-byte text without code page
// conversion; the editing functions change their argument in place.
//
// Header fields are handled whole: a field line with its continuation
// lines, unfolded (line ends dropped, the leading blank of each
// continuation kept), so a comment, a quoted string or a parameter may
// run over several lines as it does in mail.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace px::engine {

// How a line of a header block reads.
enum class HeaderLine {
  kField,         // "name:" (name of printable characters, blanks before the colon allowed), or "From "
  kContinuation,  // begins with a blank or TAB
  kOther,         // anything else (an empty line among them): the header block ends before it
};
HeaderLine ClassifyHeaderLine(std::string_view line);
// A character a field's name may hold: printable, no blank, no colon.
inline bool IsFieldNameChar(char c) { return c > ' ' && c < 127 && c != ':'; }
// A field line whose name has blanks before its colon: a field to some
// readers, the first body line to others.
bool IsLooseFieldLine(std::string_view line);
// A field line of a Content-* field (name compared ignoring case).
bool IsContentFieldLine(std::string_view line);

// A "From " line inside a header block, after its first line, is a field
// to some readers; others pass over it, take the lines folded under it as
// part of the field before it, and, when it is the block's last line, show
// it as the first line of the body. Such a block cannot be read one way:
// this watch tells when that matters.
class FromLineWatch {
 public:
  // Each line of the block in turn, continuation lines included. True
  // when a line folds under such a "From " line.
  bool Line(std::string_view line);
  // True when the block ends right after such a line.
  bool LastLine() const { return from_last_; }
  void Reset() { *this = FromLineWatch(); }

 private:
  bool first_ = true;
  bool from_last_ = false;
};

// How well `field` (an unfolded field) is named `name` (without its colon,
// compared ignoring case): 0 not at all, 1 with blanks before the colon
// ("Content-Type : x"), 2 exactly ("Content-Type: x"). Mail readers that
// know only the exact form skip the first; where both occur the exact one
// counts.
int FieldNameFit(std::string_view field, std::string_view name);

// Removes comments (text in parentheses, nested, outside quoted strings;
// a backslash escapes the character after it) from Content-* and
// MIME-Version fields, then trailing blanks; an unclosed comment runs to
// the end. Other fields (From, Subject, Received ...) are left alone. Used
// only on the copy of a field that is parsed, never on what is written back.
void StripHeaderComments(std::string& field);

// One parameter of a MIME field value ("; name=value").
struct MimeParameter {
  std::string name;        // lower-cased, without the RFC 2231 "*" and section number
  std::string value;       // quotes removed and escapes undone; RFC 2231 sections joined and %XX decoded
  bool extended = false;   // came in RFC 2231 form (name*= or name*0=)
  std::string literal;     // the value as readers take it that unquote only a value quoted whole
                           // ("a.txt"x stays as it is), when that differs from `value`
  std::string in_charset;  // an RFC 2231 value read in its charset (TextInCharset), when that
                           // differs from `value`: what readers show of a name in ISO-2022-JP or EBCDIC
};
struct MimeValue {
  std::string token;                  // text before the first ";", trimmed, lower-cased
  std::vector<MimeParameter> params;  // plain parameters in order, then the RFC 2231 ones
};
// Parses the value of a Content-Type or Content-Disposition field (the text
// after its colon). Parameters are split at ";" outside quoted strings and
// matched by whole name; RFC 2231 sections (name*0*=charset'lang'..,
// name*1=..) are joined in section order, the charset and language dropped.
MimeValue ParseMimeValue(std::string_view value);
// Every value of parameter `name` (lower case), in the order a mail reader
// looks at them: plain before RFC 2231 form, first before later; a literal
// reading after the value it belongs to.
std::vector<std::string> ParameterValues(const MimeValue& value, std::string_view name);

// The values of parameter `name` (lower case) that readers take who look
// for a parameter anywhere in the field, also where no ";" stands before it
// ("attachment filename=a.vbs"): at every such place outside quoted strings
// where the name stands as a word (RFC 2231 forms too) with "=" after it,
// the value runs to the next ";" or to a blank that another parameter
// follows, read as ParseMimeValue reads a parameter. Parameters after a ";"
// are left to ParseMimeValue. At most 16 places.
std::vector<std::string> LenientParameterValues(std::string_view value, std::string_view name);

// The media type of a Content-Type value as readers that read its type and
// subtype as tokens read them (GMime): each a run of token characters (an
// 8-bit byte counts as one) after blanks, line breaks and comments, a "/"
// between them, lower-cased as "type/subtype"; what follows the subtype
// up to a ";" is passed over. "" when there is no such pair (no "/", an
// empty type or subtype): such readers take the body for
// application/octet-stream, one file, the field's parameters unread.
std::string TokenMediaType(std::string_view value);

// Decodes every well-formed RFC 2047 encoded word ("=?charset?Q|B?text?=")
// of `text` (blanks between two adjacent words go). Sets `*cjk_seen` (when
// given) when a decoded word names a charset beginning with GB, KS, BIG or
// EUC (any case). A decoded word ends at its first NUL, as a C string does,
// unless `keep_nul` (a name whose every reading is wanted).
void DecodeEncodedWords(std::string& text, bool* cjk_seen = nullptr, bool keep_nul = false);
// The same, each word's bytes read in its charset (TextInCharset) where
// iconv knows it, NULs kept: a name as readers show it that convert every
// charset (ISO-2022-JP spells "exe" with a shift sequence in it).
void DecodeEncodedWordsInCharset(std::string& text);

// `text` as it may go back into a header field: CR, LF and the other
// control characters become blanks; when it holds bytes above 127 and
// `charset` is given it becomes RFC 2047 B words in that charset, folded
// onto continuation lines (CR LF and a blank) so no line grows long.
std::string HeaderSafeText(std::string_view text, std::string_view charset);
// The charset of the first encoded word of `text` ("" when none).
std::string FirstEncodedWordCharset(std::string_view text);

// Turns an RFC 2231 extended parameter ("filename*=" / "name*=", only with
// fileNameOption 1) or the first RFC 2047 encoded word of the line into plain
// text (in a Q word "_" is a blank, as everywhere words are decoded). With
// fileNameOption 1 the result is made safe as a file name: "?",
// "*", "\", "/" and ":" become "_". Sets `*cjk_seen` (when given) when the
// encoded word names a charset beginning with GB, KS, BIG or EUC.
void DecodeNameParameter(std::string& line, int fileNameOption, bool* cjk_seen = nullptr);

// Case-insensitive (ASCII) match of `text` against a list pattern: "?" takes
// one character; "*" and "#" take one or more characters (none before a "."),
// ending at the first occurrence of the next pattern character (no
// backtracking: "*.exe" matches "a.exe" but not "a.b.exe"). 1 match, 0 not;
// 0 for a null or empty pattern or text.
int WildcardMatch(const char* pattern, const char* text);

}  // namespace px::engine
