#pragma once
// Base64 and uuencode: the decoders turn encoded body lines back into an
// attachment's bytes while a message is split (tolerant of damaged input);
// the encoders write a work file back into a rebuilt message.
#include <cstdio>
#include <string>
#include <string_view>

namespace px::engine {

// ---- base64 -----------------------------------------------------------------

// Builds the alphabet tables (done on first use by every function below).
void Base64InitTables();

// Encodes `count` bytes into `out` (replaced): 4 characters per started
// group of 3 bytes, "=" for each missing byte of the last group. Returns the
// number of characters; 0 for a count of 0.
int Base64EncodeBuffer(const unsigned char* bytes, int count, std::string& out);

// Decodes count / 4 whole groups into `out` (replaced), 3 bytes each; a
// trailing incomplete group is ignored and characters outside the alphabet
// ("=" included) decode as zero bits. Returns (count / 4) * 3.
int Base64DecodeBuffer(const char* chars, int count, std::string& out);

// Appends the base64 form of `inputPath` to `outputPath`: lines of 76
// characters (57 bytes each), every line ended by CR LF. Failures to open
// are reported; nothing is written then. False when the input could not be
// read or the output not written whole.
bool Base64EncodeFile(const char* inputPath, const char* outputPath);

// Keeps only the base64 characters of `line` (changed in place, up to the
// first NUL, CR or LF; characters after the first "=" are dropped) and sets
// `count` to their number. Returns 1 when the line is not base64 (it held
// foreign characters and what is left is not whole groups), else 0.
int CleanBase64Line(std::string& line, int& count);

// Decodes one body line into `out` (replaced) and, when given, appends the
// bytes to `outFile`. A line whose characters stop short of a whole group
// without padding borrows the missing characters from `messageFile` (the
// message being split, read on from its current position; the first
// character that is not base64 ends the borrowing and is consumed), only
// when both files are given. Returns 1 (decoded; also an empty line) or 0
// (not a base64 line).
int DecodeBase64Line(std::string& line, std::string& out, std::FILE* outFile, std::FILE* messageFile = nullptr);

// ---- uuencode -----------------------------------------------------------------

// Appends a complete uuencoded block for `inputPath` to `outputPath`:
// "begin <mode> <name>", the data lines and "end", every line ended by CR LF.
// Nothing is written when either file cannot be opened. False when the
// input could not be read or the output not written whole.
bool UuencodeFile(const char* inputPath, const char* outputPath, const char* name);
// The data lines: up to 45 bytes a line, ending with a line holding only a
// backquote. Line ends are CR LF.
void UuencodeStream(std::FILE* input, std::FILE* output);
// Four characters for three bytes.
void UuencodeGroup(const unsigned char bytes[3], std::FILE* output);

// Writes min(3, remaining) bytes of a group of four characters.
void UudecodeGroup(const char chars[4], std::FILE* output, int remaining);

// Decodes one uuencoded body line (without its line break) into `output`.
// "begin ..." and "end..." lines are accepted and write nothing; a line
// shorter than its length character says is taken as if the blanks a relay
// stripped were there. 1 handled; 0 for no output file, an empty line or a
// line of 1,999 characters or more.
int UudecodeLine(std::string_view line, std::FILE* output);

// Readers that decode a uuencoded body as one stream (GMime among them)
// pass over its lines up to the first that begins "begin " (as written,
// with its blank) and that line; after it, the first byte of each line (a
// line ends at LF only) gives the number of bytes the line holds, and so
// does the byte after the line's data where the line goes on; a number of
// 0 ends the data. Every other byte, a CR included, is data: four at a
// time make a group, a group a line leaves open going on into the next,
// and each gives as many of its three bytes as its line still wants. A
// line shorter or longer than its number says is read so otherwise than
// UudecodeLine reads it. Fed in pieces of any size.
class UuStreamDecoder {
 public:
  // Appends to `out` what `in` decodes to so far.
  void Feed(std::string_view in, std::string& out);

 private:
  enum class State { kLineStart, kOtherLine, kBeginLine, kData, kEnded } state_ = State::kLineStart;
  int begin_matched_ = 0;  // bytes of "begin " matched at the start of a line
  bool line_start_ = true;
  unsigned wanted_ = 0;  // bytes the line still holds
  char group_[4] = {};
  int have_ = 0;
};

// Follows a uuencoded body line by line and tells where readers that
// decode it as one stream (UuStreamDecoder) read a line otherwise than
// UudecodeLine does: after the stream's begin line and before a line whose
// number is 0, a line whose data is longer or shorter than its number
// says, one that UudecodeLine passes over ("begin ...", "end..."), or one
// ended by a lone CR (such readers read on into the next line). `raw` is
// the whole line as it stands, `term` its line end ("" at the end of the
// data).
class UuLineWatch {
 public:
  // True when the line is read otherwise.
  bool Note(std::string_view raw, std::string_view term);

 private:
  bool begun_ = false;
  bool ended_ = false;
};

// Decodes uuencoded lines from `message` (just after its "begin" line) into
// `output` up to the "end" line. 1 when it ended normally, 0 for damaged data;
// when nothing was decoded before the damage, `message` is set back to where
// it was, so its lines can be read as text. kStreamLost (below) when the
// stream's position was lost (a look ahead or that set-back could not seek):
// the rest of the message cannot be read from it.
int UudecodeStream(std::FILE* message, std::FILE* output, int& decodedLines);

// Reads exactly `count` data characters into `buffer`, mapped into the
// uuencode range; a line folded by a relay (LF followed by a blank) is joined.
// 1 read, 2 end of file, 3 damaged.
int ReadUuChars(char* buffer, int count, std::FILE* file);

// The byte at the current position plus `offset`, or -1; the position stays.
// kStreamLost when the position could not be put back (the stream is then
// of no further use).
constexpr int kStreamLost = -2;
int PeekStreamChar(std::FILE* file, long offset);

}  // namespace px::engine
