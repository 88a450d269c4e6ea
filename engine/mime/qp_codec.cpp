// Quoted-printable codec and the body-line decoder.
#include "engine/mime/qp_codec.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/base/report_log.h"
#include "engine/mime/base64_uu.h"
#include "platform/group_files.h"
#include "platform/path_case.h"

namespace px::engine {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Blanks and printable characters except '=' are copied, CR and LF are handled as line ends, and
// the rest is escaped. Blanks can be copied because trailing_blank_rule escapes one that ends a
// line.
constexpr QpClassTable make_file_classes() {
  QpClassTable t{};
  for (std::size_t b = 0; b < 256; ++b) {
    if (b == 9 || b == 32 || (b >= 33 && b <= 126 && b != '='))
      t[b] = kQpCopy;
    else if (b == 13 || b == 10)
      t[b] = kQpLine;
    else
      t[b] = kQpEscape;
  }
  return t;
}

// Decoder classes.
enum DecodeClass : unsigned char { kNone = 0, kPrint = 1, kWhite = 2, kLine = 3 };
// '=' shares the class of CR and LF so that a run of plain text stops at it; bytes left at kNone
// (controls and those above 126) make QpDecode set mError. The hex table takes both letter cases
// and holds -1 for other characters, since 0 is the value of '0'.
struct DecodeTables {
  DecodeClass cls[256]{};
  signed char hex[256]{};
  constexpr DecodeTables() {
    for (int b = 0; b < 256; ++b) {
      hex[b] = -1;
      if (b >= 33 && b <= 126 && b != '=') cls[b] = kPrint;
    }
    cls[9] = cls[32] = kWhite;
    cls[13] = cls[10] = cls[static_cast<int>('=')] = kLine;
    for (int d = 0; d < 10; ++d) hex['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; ++d) {
      hex['A' + d] = static_cast<signed char>(10 + d);
      hex['a' + d] = static_cast<signed char>(10 + d);
    }
  }
};
constexpr DecodeTables kDec{};

// What QpDecode has seen but not yet settled: a run of blanks, an '=' alone, an '=' with one hex
// digit, or an '=' with blanks. In kFlush the pending characters have turned out to be text and
// are being written.
enum State { kNormal = 0, kBlanks = 1, kEqualsBlanks = 2, kFlush = 3, kEquals = 4, kEqualsHex = 5 };
constexpr int kPendingMax = 100;

// ---- encoder ----

int clamp_limit(int limit) { return limit < 8 ? 8 : (limit > 200 ? 200 : limit); }

void append_escape(QpEncoder& e, unsigned char b) {
  e.mLine[static_cast<size_t>(e.mLineLen++)] = '=';
  e.mLine[static_cast<size_t>(e.mLineLen++)] = kHexDigits[b >> 4];
  e.mLine[static_cast<size_t>(e.mLineLen++)] = kHexDigits[b & 15];
  e.mCharsInBuffer = e.mLineLen;
}

// Replaces the character at `pos` by its three-character escape.
void escape_in_place(QpEncoder& e, int pos) {
  char* line = e.mLine.data();
  unsigned char b = static_cast<unsigned char>(line[pos]);
  // Opens two more places behind the character: "a " with pos 1 becomes "a=20".
  std::memmove(line + pos + 3, line + pos + 1, static_cast<size_t>(e.mLineLen - pos - 1));
  line[pos] = '=';
  line[pos + 1] = kHexDigits[b >> 4];
  line[pos + 2] = kHexDigits[b & 15];
  e.mLineLen += 2;
  e.mCharsInBuffer = e.mLineLen;
}

// Readers drop blanks at the end of a line, as QpDecode does, so the last one is escaped; that
// also protects those before it. A line that comes here again after a soft break ends in the
// escape and stays as it is.
void trailing_blank_rule(QpEncoder& e) {
  if (e.mLineLen > 0) {
    char last = e.mLine[static_cast<size_t>(e.mLineLen - 1)];
    if (last == ' ' || last == '\t') escape_in_place(e, e.mLineLen - 1);
  }
}

// Finishes the line; returns true when a soft break was inserted.
bool finish_line(QpEncoder& e) {
  const int limit = e.mLineLimit;
  char* line = e.mLine.data();
  // A leading dot has a meaning of its own in SMTP, so it is sent as "=2E". This lengthens the
  // line by two and must come before the length test.
  if (e.mLeadingDot && e.mLineLen > 0 && line[0] == '.') escape_in_place(e, 0);
  e.mDrainPos = 0;
  e.mCharsInBuffer = e.mLineLen;
  if (e.mLineLen < limit) return false;
  int bp = -1;
  // Breaks after the last space that leaves room for the '=', so a broken line has at most `limit`
  // characters before its line end.
  for (int i = limit - 2; i >= 0; --i) {
    if (line[i] == ' ') {
      bp = i + 1;
      break;
    }
  }
  // With no space to break at, the cut must not fall inside an escape. For a limit of 74 it comes
  // at 73, or at 71 or 72 if an escape starts there.
  if (bp < 0) {
    bp = limit - 1;
    if (line[limit - 3] == '=')
      bp -= 2;
    else if (line[limit - 2] == '=')
      bp -= 1;
  }
  const char* ins = e.mCrlf ? "=\r\n" : "=\n";
  const int k = e.mCrlf ? 3 : 2;
  std::memmove(line + bp + k, line + bp, static_cast<size_t>(e.mLineLen - bp));
  std::memcpy(line + bp, ins, static_cast<size_t>(k));
  // From here mLineLen ends the finished line and mCharsInBuffer ends the text carried over. 75
  // letters under a limit of 74 with CRLF give 76 and 78: drain_line writes 76 bytes and keeps 2.
  e.mCharsInBuffer = e.mLineLen + k;
  e.mLineLen = bp + k;
  assert(e.mLineLen < e.mCharsInBuffer && "aEncoder->mLineLen < aEncoder->mCharsInBuffer");
  return true;
}

void append_hard_break(QpEncoder& e) {
  if (e.mCrlf) e.mLine[static_cast<size_t>(e.mLineLen++)] = '\r';
  e.mLine[static_cast<size_t>(e.mLineLen++)] = '\n';
  e.mCharsInBuffer = e.mLineLen;
}

// Moves input into the line until an LF comes or the limit is passed, then sets phase 2 for
// drain_line. When the input runs out first, the phase stays 1 and the partial line waits for more
// input or for QpEncodeFlush.
void fill_line(QpEncoder& e) {
  const QpClassTable& cls = *e.mClasses;
  while (e.mInPos < e.mInLen) {
    unsigned char b = e.mIn[e.mInPos++];
    switch (cls[b]) {
      case kQpCopy:
        e.mLine[static_cast<size_t>(e.mLineLen++)] = static_cast<char>(b);
        e.mCharsInBuffer = e.mLineLen;
        break;
      case kQpEscape:
        append_escape(e, b);
        break;
      case kQpLine:
        // CR is dropped wherever it stands; line ends are written from mCrlf when the LF comes.
        if (b == '\r') continue;
        trailing_blank_rule(e);
        if (finish_line(e))
          --e.mInPos;  // the LF comes again after the first line
        else
          append_hard_break(e);
        e.mPhase = 2;
        return;
    }
    if (e.mLineLen > e.mLineLimit) {
      finish_line(e);
      e.mPhase = 2;
      return;
    }
  }
}

// Writes as much of the line as fits; mDrainPos remembers where to go on when the output fills up.
// Once the line is out, the text behind it moves to the front as the start of the next line.
void drain_line(QpEncoder& e) {
  int n = e.mLineLen - e.mDrainPos;
  int room = e.mOutCap - e.mOutPos;
  if (n > room) n = room;
  if (n > 0) {
    std::memcpy(e.mOut + e.mOutPos, e.mLine.data() + e.mDrainPos, static_cast<size_t>(n));
    e.mOutPos += n;
    e.mDrainPos += n;
  }
  if (e.mDrainPos < e.mLineLen) return;
  int tail = e.mCharsInBuffer - e.mLineLen;
  std::memmove(e.mLine.data(), e.mLine.data() + e.mLineLen, static_cast<size_t>(tail));
  e.mLineLen = e.mCharsInBuffer = tail;
  e.mDrainPos = 0;
  e.mPhase = 1;
}

}  // namespace

const QpClassTable QpFileClasses = make_file_classes();

// Replaces all settings, so options are to be set after this and before QpEncoderReset, which
// checks them.
void QpEncoderInit(QpEncoder& encoder) {
  encoder = QpEncoder{};
  encoder.mLeadingDot = true;
}

void QpEncoderReset(QpEncoder& encoder) {
  // finish_line looks at positions limit - 3 and limit - 2, so a very small limit would reach
  // before the buffer.
  encoder.mLineLimit = clamp_limit(encoder.mLineLimit);
  if (!encoder.mClasses) encoder.mClasses = &QpFileClasses;
  encoder.mPhase = 1;
  encoder.mDrainPos = 0;
  encoder.mLineLen = 0;
  encoder.mCharsInBuffer = 0;
}

// Returns when the input is used up or the output is full; in the second case the caller empties
// the output and calls again. A line not yet ended stays in the encoder between calls.
void QpEncode(QpEncoder& e) {
  for (;;) {
    if (e.mPhase == 1) {
      if (e.mInPos >= e.mInLen) return;
      fill_line(e);
    } else {
      if (e.mOutPos >= e.mOutCap) return;
      drain_line(e);
    }
  }
}

// To be called after the last input, and again with an emptied output as long as it returns 0.
// Text without a final line end gets one; with nothing left in the buffer nothing is added.
int QpEncodeFlush(QpEncoder& e) {
  for (;;) {
    if (e.mPhase == 2) {
      if (e.mOutPos >= e.mOutCap) return 0;
      drain_line(e);
      continue;
    }
    if (e.mCharsInBuffer == 0) return 1;
    trailing_blank_rule(e);
    if (!finish_line(e)) append_hard_break(e);
    e.mPhase = 2;
  }
}

bool QpEncodeFile(const char* inputPath, const char* outputPath) {
  std::FILE* in = inputPath ? px::fopen_group(px::resolve_case(inputPath).c_str(), "rb") : nullptr;
  if (!in) {
    ReportMessage("M15", "Can't open input file!");
    return false;
  }
  // Opened for appending: the encoded text goes after what the file already holds.
  std::FILE* out = outputPath ? px::fopen_group(px::resolve_case(outputPath).c_str(), "ab") : nullptr;
  if (!out) {
    ReportMessage("M16", "Can't open output file!");
    std::fclose(in);
    return false;
  }
  QpEncoder enc;
  QpEncoderInit(enc);
  enc.mLineLimit = 74;
  enc.mCrlf = true;
  enc.mClasses = &QpFileClasses;
  QpEncoderReset(enc);
  unsigned char inBuf[1024];
  char outBuf[1024];
  enc.mOut = outBuf;
  enc.mOutCap = sizeof outBuf;
  enc.mOutPos = 0;
  auto write_out = [&]() {
    if (enc.mOutPos > 0) std::fwrite(outBuf, 1, static_cast<size_t>(enc.mOutPos), out);
    enc.mOutPos = 0;
  };
  for (;;) {
    size_t n = std::fread(inBuf, 1, sizeof inBuf, in);
    if (n == 0) break;
    enc.mIn = inBuf;
    enc.mInLen = static_cast<std::int32_t>(n);
    enc.mInPos = 0;
    for (;;) {
      QpEncode(enc);
      // A full output may leave a line still waiting, so the encoder is called again before more
      // input is read.
      if (enc.mOutPos >= enc.mOutCap) {
        write_out();
        continue;
      }
      if (enc.mInPos >= enc.mInLen) break;
    }
  }
  while (!QpEncodeFlush(enc)) write_out();
  write_out();
  // The writes are not checked one by one: the stream's error flag keeps their failures. fclose
  // stands first in the return so that the file is closed in either case.
  const bool ok = !std::ferror(in) && !std::ferror(out);
  std::fclose(in);
  return std::fclose(out) == 0 && ok;
}

// ---- decoder ------------------------------------------------------------------

void QpDecoderInit(QpDecoder& decoder) { decoder.mCrlf = false; }

void QpDecoderReset(QpDecoder& decoder) {
  decoder.mError = false;
  decoder.mState = kNormal;
  decoder.mTmpPos = 0;
  decoder.mTmpLen = 0;
  decoder.mLongRun.clear();
  decoder.mLongPos = 0;
}

// A resumable state machine: it returns when the input is used up or the output is full and keeps
// undecided characters, so an escape split between two inputs is decoded as one. Malformed
// sequences set mError and come out as they stand.
void QpDecode(QpDecoder& d) {
  // The first kPendingMax characters go to mTmp and the rest of the run to mLongRun; kFlush writes
  // them in that order.
  auto pend = [&d](char c) {
    if (d.mTmpLen < kPendingMax)
      d.mTmp[static_cast<size_t>(d.mTmpLen++)] = c;
    else
      d.mLongRun.push_back(c);
  };
  auto discard = [&d]() {
    d.mTmpPos = d.mTmpLen = 0;
    d.mLongRun.clear();
    d.mLongPos = 0;
  };
  for (;;) {
    switch (d.mState) {
      case kNormal: {
        assert(d.mTmpPos == 0 && "aDecoder->mTmpPos == 0");
        assert(d.mTmpLen == 0 && "aDecoder->mTmpLen == 0");
        // Straight through: printable runs, a single blank before a printable
        // character and complete escapes (what the states below would give).
        while (d.mInPos < d.mInLen && d.mOutPos < d.mOutCap) {
          const unsigned char* in = d.mIn + d.mInPos;
          const int left = d.mInLen - d.mInPos;
          DecodeClass c0 = kDec.cls[in[0]];
          if (c0 == kPrint) {
            d.mOut[d.mOutPos++] = static_cast<char>(in[0]);
            ++d.mInPos;
          } else if (c0 == kWhite && left >= 2 && kDec.cls[in[1]] == kPrint) {
            d.mOut[d.mOutPos++] = static_cast<char>(in[0]);
            ++d.mInPos;
          } else if (in[0] == '=' && left >= 3 && kDec.hex[in[1]] >= 0 && kDec.hex[in[2]] >= 0) {
            d.mOut[d.mOutPos++] = static_cast<char>(kDec.hex[in[1]] * 16 + kDec.hex[in[2]]);
            d.mInPos += 3;
          } else {
            break;
          }
        }
        if (d.mInPos >= d.mInLen) return;
        unsigned char b = d.mIn[d.mInPos];
        DecodeClass c = kDec.cls[b];
        if (c == kPrint) return;  // output full
        // A blank before a printable character also comes here when the output is full; it waits
        // as pending and kFlush writes it later.
        if (c == kWhite) {
          ++d.mInPos;
          pend(static_cast<char>(b));
          d.mState = kBlanks;
        } else if (b == '=') {
          ++d.mInPos;
          pend('=');
          d.mState = kEquals;
        } else if (b == '\n') {
          ++d.mInPos;
          if (d.mCrlf) pend('\r');
          pend('\n');
          d.mState = kFlush;
        } else if (b == '\r') {
          ++d.mInPos;
        } else {
          // A byte that has no place in quoted-printable text: kept as it
          // stands, as mail readers show it, so what is scanned is what a
          // reader gets.
          d.mError = true;
          if (d.mOutPos >= d.mOutCap) return;
          ++d.mInPos;
          d.mOut[d.mOutPos++] = static_cast<char>(b);
        }
        break;
      }
      case kBlanks: {
        if (d.mInPos >= d.mInLen) return;
        unsigned char b = d.mIn[d.mInPos];
        DecodeClass c = kDec.cls[b];
        if (c == kWhite) {
          ++d.mInPos;
          pend(static_cast<char>(b));
        } else if (b == '\n') {
          // The LF is not consumed: kNormal reads it next and writes the line end.
          discard();  // blanks before a line break vanish
          d.mState = kNormal;
        } else if (b == '\r') {
          ++d.mInPos;
        } else {
          d.mState = kFlush;
        }
        break;
      }
      case kEquals: {
        assert(d.mTmpPos == 0 && "aDecoder->mTmpPos == 0");
        assert(d.mTmpLen == 1 && "aDecoder->mTmpLen == 1");
        if (d.mInPos >= d.mInLen) return;
        unsigned char b = d.mIn[d.mInPos];
        if (kDec.hex[b] >= 0) {
          ++d.mInPos;
          pend(static_cast<char>(b));
          d.mState = kEqualsHex;
        } else if (b == '\n') {
          ++d.mInPos;
          discard();  // soft line break
          d.mState = kNormal;
        } else if (b == '\r') {
          ++d.mInPos;
        } else if (b == ' ' || b == '\t') {
          ++d.mInPos;
          pend(static_cast<char>(b));
          d.mState = kEqualsBlanks;
        } else {
          // Only the '=' is given out as text; the next byte is left for kNormal, so "=zz" comes
          // out unchanged.
          d.mError = true;
          d.mState = kFlush;
        }
        break;
      }
      case kEqualsHex: {
        if (d.mInPos >= d.mInLen) return;
        unsigned char b = d.mIn[d.mInPos];
        if (kDec.hex[b] >= 0) {
          // Tested before the digit is consumed, so a full output loses nothing.
          if (d.mOutPos >= d.mOutCap) return;
          ++d.mInPos;
          int hi = kDec.hex[static_cast<unsigned char>(d.mTmp[1])];
          d.mOut[d.mOutPos++] = static_cast<char>(hi * 16 + kDec.hex[b]);
          discard();
          d.mState = kNormal;
        } else {
          d.mError = true;
          d.mState = kFlush;
        }
        break;
      }
      case kEqualsBlanks: {
        if (d.mInPos >= d.mInLen) return;
        unsigned char b = d.mIn[d.mInPos];
        if (b == ' ' || b == '\t') {
          ++d.mInPos;
          pend(static_cast<char>(b));
        } else if (b == '\n') {
          ++d.mInPos;
          discard();  // a soft break followed by blanks
          d.mState = kNormal;
        } else if (b == '\r') {
          ++d.mInPos;
        } else {
          d.mError = true;
          d.mState = kFlush;
        }
        break;
      }
      case kFlush: {
        int n = d.mTmpLen - d.mTmpPos;
        int room = d.mOutCap - d.mOutPos;
        if (n > room) n = room;
        if (n > 0) {
          std::memcpy(d.mOut + d.mOutPos, d.mTmp.data() + d.mTmpPos, static_cast<size_t>(n));
          d.mOutPos += n;
          d.mTmpPos += n;
        }
        if (d.mTmpPos < d.mTmpLen) return;  // output full
        n = static_cast<int>(
            std::min<std::size_t>(d.mLongRun.size() - d.mLongPos, static_cast<std::size_t>(d.mOutCap - d.mOutPos)));
        if (n > 0) {
          std::memcpy(d.mOut + d.mOutPos, d.mLongRun.data() + d.mLongPos, static_cast<size_t>(n));
          d.mOutPos += n;
          d.mLongPos += static_cast<std::size_t>(n);
        }
        if (d.mLongPos < d.mLongRun.size()) return;  // output full
        discard();
        d.mState = kNormal;
        break;
      }
      default:
        d.mState = kNormal;
        break;
    }
  }
}

// What the input leaves undecided at its end: "=4" is returned as text, while trailing blanks and
// a final '=' (a soft break) give nothing.
std::string QpDecodeRest(const QpDecoder& d) {
  if (d.mState != kEqualsHex) return {};
  return std::string(d.mTmp.data() + d.mTmpPos, static_cast<size_t>(d.mTmpLen - d.mTmpPos));
}

void QpDecodeLine(std::string_view line, std::string& out) {
  out.resize(line.size());
  QpDecoder d;
  QpDecoderInit(d);
  QpDecoderReset(d);
  d.mIn = reinterpret_cast<const unsigned char*>(line.data());
  d.mInLen = static_cast<std::int32_t>(line.size());
  d.mOut = out.data();
  d.mOutCap = static_cast<std::int32_t>(out.size());
  QpDecode(d);  // without the CRLF flag the output never outgrows the input
  out.resize(static_cast<size_t>(d.mOutPos));
  out += QpDecodeRest(d);
}

namespace {
// Whether the line before ended in a soft break; meaningful within a part.
bool g_previous_line_soft = false;

bool ends_in_soft_break(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) --n;
  return n > 0 && line[n - 1] == '=';
}
}  // namespace

// Writes the CRLF before a line instead of after it, since the line before tells whether the two
// are joined; the last line of a part gets none. firstLine must be 0 at the start of a part, which
// also keeps a flag left by the part before from being read. That flag is shared by the whole
// process, so parts are to be decoded one after another.
void DecodeBodyLine(std::string_view line, std::string& out, int& firstLine, std::FILE* outFile, bool uuencoded) {
  if (uuencoded) {
    out.clear();
    if (!firstLine) firstLine = 1;
    UudecodeLine(line, outFile);
    return;
  }
  if (!firstLine) {
    firstLine = 1;
    out.clear();
  } else if (!g_previous_line_soft && outFile) {
    std::fwrite("\r\n", 1, 2, outFile);
  }
  // Taken from the raw line, as decoding removes the '=', and after the test above, which needs
  // the value of the line before.
  g_previous_line_soft = ends_in_soft_break(line);
  QpDecodeLine(line, out);
  if (outFile && !out.empty()) std::fwrite(out.data(), 1, out.size(), outFile);
}

// The counterpart of DecodeBodyLine for a line that arrives in pieces: `more` puts the next piece
// into its argument and returns false at the end. One decoder serves all the pieces, so "=4" and
// "1" in two of them still give 'A'.
void DecodeBodyLinePieces(std::string_view first, const std::function<bool(std::string&)>& more, int& firstLine,
                          std::FILE* outFile) {
  if (!firstLine)
    firstLine = 1;
  else if (!g_previous_line_soft && outFile)
    std::fwrite("\r\n", 1, 2, outFile);
  QpDecoder d;
  QpDecoderInit(d);
  QpDecoderReset(d);
  std::string piece(first);
  std::array<char, 4096> buffer{};
  bool soft = false;  // the line so far ends in "=" before blanks
  do {
    // A piece of blanks alone leaves the answer as it was, so an '=' followed by such a piece is
    // still soft.
    if (const std::size_t n = piece.find_last_not_of(" \t\r"); n != std::string::npos) soft = piece[n] == '=';
    d.mIn = reinterpret_cast<const unsigned char*>(piece.data());
    d.mInLen = static_cast<std::int32_t>(piece.size());
    d.mInPos = 0;
    for (;;) {
      d.mOut = buffer.data();
      d.mOutCap = static_cast<std::int32_t>(buffer.size());
      d.mOutPos = 0;
      QpDecode(d);
      if (d.mOutPos == 0) break;
      if (outFile) std::fwrite(buffer.data(), 1, static_cast<std::size_t>(d.mOutPos), outFile);
    }
  } while (more(piece));
  g_previous_line_soft = soft;
  const std::string rest = QpDecodeRest(d);
  if (outFile && !rest.empty()) std::fwrite(rest.data(), 1, rest.size(), outFile);
}

bool QpLineReadOtherwise(std::string_view raw, std::string_view term, bool complete, QpTextForm form) {
  auto hex = [](char c) { return kDec.hex[static_cast<unsigned char>(c)] >= 0; };
  for (std::size_t at = raw.find('='); at != std::string_view::npos; at = raw.find('=', at + 1)) {
    const std::size_t next = at + 1;
    // An '=' at the end is plain only when the line is complete and not ended by a lone CR;
    // otherwise what follows decides its meaning.
    if (next == raw.size()) return !complete || term == "\r";
    if (form == QpTextForm::kStanding) {
      if (next + 1 == raw.size() || !hex(raw[next]) || !hex(raw[next + 1])) return true;
      continue;
    }
    // QpDecode reads "==41" as "=A", while QpTextDecoder in the loose form gives "=41".
    if (raw[next] == '=') return true;
    if ((raw[next] == ' ' || raw[next] == '\t') && complete &&
        raw.find_first_not_of(" \t", next) == std::string_view::npos)
      return true;
  }
  return false;
}

// Decodes byte by byte and appends to `out`; the state lasts between calls, so the text may be cut
// anywhere, and Finish ends it. Unlike QpDecode it keeps blanks before a line end.
void QpTextDecoder::Feed(std::string_view in, std::string& out) {
  for (const char c : in) {
    switch (state_) {
      case State::kText:
        if (c == '=')
          state_ = State::kEquals;
        else
          out += c;
        continue;
      case State::kEquals:
        if (c == '\n') {
          state_ = State::kText;
        } else if (form_ == QpTextForm::kStanding) {
          hex_ = c;
          state_ = State::kEqualsHex;
        } else if (c == '\r') {
          state_ = State::kToLineFeed;
        } else if (c == '=') {
          out += '=';
          state_ = State::kText;
        } else if (kDec.hex[static_cast<unsigned char>(c)] >= 0) {
          hex_ = c;
          state_ = State::kEqualsHex;
        } else {
          out += '=';
          out += c;
          state_ = State::kText;
        }
        continue;
      case State::kEqualsHex:
        if (const int low = kDec.hex[static_cast<unsigned char>(c)], high = kDec.hex[static_cast<unsigned char>(hex_)];
            low >= 0 && high >= 0) {
          out += static_cast<char>(high * 16 + low);
          state_ = State::kText;
        } else if (form_ == QpTextForm::kStanding) {
          // '=' CR LF is a soft break and vanishes; any other three characters come out as they
          // are, so an '=' among them starts no escape: "=z=41" stays unchanged.
          if (hex_ != '\r' || c != '\n') {
            out += '=';
            out += hex_;
            out += c;
          }
          state_ = State::kText;
        } else {
          out += '=';
          out += hex_;
          // In the loose form an '=' after one digit opens a new escape: "=4=41" gives "=4A".
          state_ = c == '=' ? State::kEquals : State::kText;
          if (c != '=') out += c;
        }
        continue;
      case State::kToLineFeed:
        if (c == '\n') state_ = State::kText;
        continue;
    }
  }
}

// A lone '=' pending at the end is dropped like a soft break; an '=' with one digit is kept as
// text in the loose form only.
void QpTextDecoder::Finish(std::string& out) {
  if (state_ == State::kEqualsHex && form_ == QpTextForm::kLoose) {
    out += '=';
    out += hex_;
  }
  state_ = State::kText;
}

}  // namespace px::engine
