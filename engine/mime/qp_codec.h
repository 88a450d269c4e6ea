#pragma once
// Quoted-printable codec. The encoder turns a whole work file into
// quoted-printable text appended to a message being rebuilt; the decoder
// turns single body lines back into bytes (and serves "Q" encoded header
// words and percent-escaped parameters). Both are resumable state machines
// between a caller's input buffer and a caller's output buffer: feed input
// and empty output in blocks of any size. They allocate nothing.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace px::engine {

// Byte classes of the encoder: copied, line end, written as "=XX".
enum QpClass : unsigned char { kQpCopy = 0, kQpLine = 1, kQpEscape = 2 };
using QpClassTable = std::array<QpClass, 256>;
// The file profile: TAB, blank and the printable characters other than "="
// are copied; CR and LF end lines; everything else is escaped.
extern const QpClassTable QpFileClasses;

struct QpEncoder {
  std::int32_t mInPos = 0, mInLen = 0;
  const unsigned char* mIn = nullptr;
  std::int32_t mOutPos = 0, mOutCap = 0;
  char* mOut = nullptr;
  int mLineLimit = 74;      // characters a line may reach before it is broken (8 to 200)
  bool mCrlf = true;        // line breaks are CR LF, else LF
  bool mLeadingDot = true;  // a line starting with "." gets it written as =2E
  const QpClassTable* mClasses = &QpFileClasses;
  int mPhase = 1;  // 1 filling, 2 draining
  int mDrainPos = 0;
  int mLineLen = 0;        // the line being built; after a soft break, the first line with its break
  int mCharsInBuffer = 0;  // characters in mLine, the tail after a soft break included
  std::array<char, 280> mLine{};
};

void QpEncoderInit(QpEncoder& encoder);
void QpEncoderReset(QpEncoder& encoder);
// Encodes until the input is used up (while filling) or the output is full.
void QpEncode(QpEncoder& encoder);
// After the last input: finishes the open line (the text always ends with a
// line break) and drains it. Returns 1 when everything is out, 0 when the
// output filled first: empty it and call again.
int QpEncodeFlush(QpEncoder& encoder);
// Encodes a whole file and appends the result to `outputPath`: lines of at
// most 74 characters (soft breaks included) ended by CR LF. Failures to
// open are reported. False when the input could not be read or the output
// not written whole.
bool QpEncodeFile(const char* inputPath, const char* outputPath);

struct QpDecoder {
  std::int32_t mInPos = 0, mInLen = 0;
  const unsigned char* mIn = nullptr;
  std::int32_t mOutPos = 0, mOutCap = 0;
  char* mOut = nullptr;
  bool mCrlf = false;   // a decoded line end is CR LF, else LF
  bool mError = false;  // the input broke the rules somewhere
  int mState = 0;
  int mTmpPos = 0;
  int mTmpLen = 0;
  std::array<char, 100> mTmp{};  // characters whose meaning is still open
  // A run of blanks longer than mTmp goes on here, so it comes out whole
  // (or vanishes whole before a line end).
  std::string mLongRun;
  std::size_t mLongPos = 0;
};

void QpDecoderInit(QpDecoder& decoder);
void QpDecoderReset(QpDecoder& decoder);
// Decodes until the input is used up or the output is full. Characters still
// open when the input ends (blanks, a lone "=", "=" and one digit) are not
// written.
void QpDecode(QpDecoder& decoder);
// What the characters still open at the end of the input stand for: an "="
// and one digit are written as they are (as mail readers show them, like
// any other broken escape); blanks and a lone "=" are nothing.
std::string QpDecodeRest(const QpDecoder& decoder);

// Decodes a whole quoted-printable line (no CRLF flag) into `out` (replaced),
// its open rest included.
void QpDecodeLine(std::string_view line, std::string& out);

// Decodes one body line of a part (without its line break). The first line
// of a part (firstLine 0) sets firstLine; every later line is preceded in the
// output file by CR LF unless the line before it ended with "=" (a soft
// break). Quoted-printable lines are decoded into `out` and appended to
// `outFile` when given; with `uuencoded` the line goes to the uuencode line
// decoder, which writes to `outFile`, and `out` is left empty.
void DecodeBodyLine(std::string_view line, std::string& out, int& firstLine, std::FILE* outFile, bool uuencoded);
// DecodeBodyLine for a quoted-printable line that comes in pieces (one too
// long to be held whole): `first`, then each piece `more` gives until it
// returns false, decoded as the one line they make and written to `outFile`.
void DecodeBodyLinePieces(std::string_view first, const std::function<bool(std::string&)>& more, int& firstLine,
                          std::FILE* outFile);

// Readers that decode a quoted-printable body as one text, its line ends
// included, write an "=" that starts no escape and no soft line break in
// one of two ways.
enum class QpTextForm {
  // Python's email: "==" is one "="; "=" and CR drop everything up to the
  // next LF; an "=" at the very end is nothing; any other such "=" stands
  // as it is.
  kLoose,
  // GMime: such an "=" stands with the two bytes after it, as they are
  // (they are not read again); an "=" with fewer than two bytes after it
  // at the very end is dropped with them.
  kStanding,
};

// Such readers read some broken escapes otherwise than DecodeBodyLine
// does. True when this piece of a body line (its bytes, the end of its
// line, whether it ends the line) holds one. For the loose form: "=="
// (one "=" for both), "=" with nothing but blanks after it up to the line
// end (written as it stands, not a soft break), "=" before a lone CR (what
// follows up to the next LF is dropped), or "=" last in a piece that does
// not end its line. For the standing form: any "=" without two
// hexadecimal digits after it that is not last on its line, and an "="
// before a lone CR or last in a piece that does not end its line.
bool QpLineReadOtherwise(std::string_view raw, std::string_view term, bool complete,
                         QpTextForm form = QpTextForm::kLoose);

// Quoted-printable decoded as one text, line ends included, as those
// readers decode it: "=" and two hexadecimal digits is the byte; "=" and
// LF, or "=" CR LF, is nothing; any other "=" as `form` says. Fed in
// pieces of any size.
class QpTextDecoder {
 public:
  explicit QpTextDecoder(QpTextForm form = QpTextForm::kLoose) : form_(form) {}
  // Appends to `out` what `in` decodes to so far.
  void Feed(std::string_view in, std::string& out);
  // The end of the text: appends what is still open (loose: "=" and one
  // digit; standing: nothing).
  void Finish(std::string& out);

 private:
  enum class State { kText, kEquals, kEqualsHex, kToLineFeed } state_ = State::kText;
  QpTextForm form_;
  char hex_ = 0;  // the byte after "=" (loose: a hexadecimal digit)
};

}  // namespace px::engine
