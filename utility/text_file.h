#pragma once
// Text files: appending and prepending text (log lines, disclaimers), and the
// line readers with which the engine reads mail, templates and lists.
//
// Text mode as on Windows: a stream opened without "b" writes every LF as
// CR LF, reads CR LF as LF and ends its data at a Ctrl-Z byte. Linux streams
// have no such mode, so `textfile_open` remembers which streams were opened in
// text mode and the functions here translate for them. Streams opened
// elsewhere (plain fopen) count as binary.
//
// Result codes follow the library's convention: 0 = done, 1 = not done; the
// forms the engine calls answer true when done.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace px {

// Opens `path` (found whatever its letter case) with a stdio mode. Without
// "b" in the mode the stream is a text-mode stream. The stream gets a 64 KB
// buffer (line reading is bound by read calls with stdio's 4 KB). Close it
// with `textfile_close`, which forgets the mode and frees the buffer.
FILE* textfile_open(const char* path, const char* mode);
int textfile_close(FILE* stream);
bool textfile_is_text(FILE* stream);

// Appends `text` (text mode) to `path`, creating the file when missing. With
// addLineBreak non-zero a line break goes first when the file does not end in
// LF; a trailing Ctrl-Z is overwritten. Each write lands at the end of the
// file as it is then, so programs appending to one file at once lose no line.
// A text of a single LF is not written when that line break was. 1 when path
// or text is null or the file cannot be opened or created.
int append_to_endoffile(const char* path, const char* text, int addLineBreak);

// The same three appends as the engine calls them: true when done.
bool AppendText(const std::string& path, std::string_view text, bool line_break);
bool AppendFile(const std::string& target, const std::string& source, bool line_break);
bool AppendFileAsHtml(const std::string& target, const std::string& source);

// HTML lines are broken into pieces of at most this many bytes.
inline constexpr std::size_t kHtmlLineBytes = 999;
// One line of HTML text as it is written: pieces of at most `max` bytes,
// each followed by "<br>" and a line break, cut between UTF-8 characters
// and never inside a character reference (px::html_cut); an empty line
// gives "<br>" and a line break.
std::string HtmlLinePieces(std::string_view line, std::size_t max = kHtmlLineBytes);

// Put `text` (or the source file's content) in front of an existing file.
// The old content follows as lines of at most 989 characters, each with a
// line break. The new file replaces the target whole (px::replace_file),
// so a failure leaves the old file as it was. 1 when an argument is null,
// a file is missing or the new file could not be put in place.
[[nodiscard]] int add_to_startoffile(const char* path, const char* text);
[[nodiscard]] int add_to_startoffile_from_file(const char* target, const char* source);
// As above, the source written line by line as HtmlLinePieces gives it.
[[nodiscard]] int add_to_startoffile_from_file_html(const char* target, const char* source);

// Append a whole source file (text mode) to an existing target. 1 when an
// argument is null, the source is missing or unreadable, or the target cannot
// be opened (it is not created).
int append_to_endoffile_from_file(const char* target, const char* source, int addLineBreak);
// As above with "<br>" and a line break first when the target does not end in
// LF, and every source line written as HtmlLinePieces gives it.
int append_to_endoffile_from_file_html(const char* target, const char* source);

// Line readers. A returned line ends in NUL; when it ended on a line
// terminator (or the end of the data) the byte after the NUL is 'Z'; a piece
// cut because the buffer was full has no such mark, and the rest of the line
// comes with the next call. At most size - 1 characters per call. The buffer
// must hold size + 1 bytes: a complete line of size - 1 characters has its
// mark at buffer[size]. With size 1 one character is read and nothing else
// is written.
//
// myfgets: text-mode streams go to myfgetstxt, binary ones to myfgetsbin.
// Null at the end of the data when nothing was read.
char* myfgets(char* buffer, int size, FILE* stream, int* blankLinesSeen = nullptr, long* lineStart = nullptr,
              int keepBlankLines = 0);
// CR or LF ends a line (CR LF is one line end on a text-mode stream).
char* myfgetstxt(char* buffer, int size, FILE* stream);
// One line as myfgetstxt reads it, whole however long (the bytes of the
// line as they stand, NUL bytes too). False at the end of the data when
// nothing was read.
bool ReadTextLine(FILE* stream, std::string& line);
// The same line taken from the front of `text`, the text of a file read
// whole, as ReadTextLine takes it from a text-mode stream of that file:
// LF, CR LF or a lone CR ends it, a Ctrl-Z ends the text. `text` then holds
// what follows. False at the end of the text when nothing was taken.
bool NextTextLine(std::string_view& text, std::string& line);
// The mail reader. NUL bytes are dropped, one Ctrl-Z is skipped, CR LF and
// lone CR end a line; blank lines after a line are folded into it (and
// *blankLinesSeen set to 1) unless keepBlankLines is non-zero: for a CR LF
// message the blank line that ends the header still comes back as an empty
// line. *lineStart receives the offset at which the returned line starts.
char* myfgetsbin(char* buffer, int size, FILE* stream, int* blankLinesSeen = nullptr, long* lineStart = nullptr,
                 int keepBlankLines = 0);

// Why the lines a text-mode reader takes from the file open as `fd` are not
// the file's text, in words for a report line: "it holds a NUL byte on
// line 3 (offset 41)" (a line reader's line ends there and the rest of it
// is lost), or "it cannot be read to its end (...)"; nullopt when they are.
// Reads from the start up to the Ctrl-Z that ends the text (pread: the
// descriptor's position is kept).
std::optional<std::string> text_nul_problem(int fd);

// Next character, 7-bit, CR LF and lone CR folded to LF; -1 at the end.
int myfgetc(FILE* stream);
// The n-th byte ahead (n 1 to 5) as a signed byte, missing bytes as 0, the
// position kept; -1 when nothing could be read; 0 for n of 6 or more.
int PeekNextCharacter(FILE* stream, int n);
// Reads a line through a file descriptor; CR or LF ends it (no 'Z' mark);
// bytes 0x00, 0xFE and 0xFF are skipped (so UTF-16LE text reads as ASCII).
char* local_fgets(char* buffer, int size, int fd);

}  // namespace px
