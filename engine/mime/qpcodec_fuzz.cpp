// Fuzz target: the quoted-printable decoder (whole lines, and resumed byte by
// byte), and the encoder's round trip and line limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mime/qpcodec.h"

namespace {

// Unlike assert, this still stops the run when NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// One input byte can release several output bytes, so each is offered again with an emptied
// one-byte buffer until a call writes nothing. QpDecodeRest then adds what is still held back at
// the end.
std::string decode_resumed(const std::string& in, bool crlf) {
  QpDecoder d;
  QpDecoderInit(d);
  d.mCrlf = crlf;
  QpDecoderReset(d);
  std::string out;
  char ch;
  for (size_t i = 0; i < in.size(); ++i) {
    d.mIn = reinterpret_cast<const unsigned char*>(in.data()) + i;
    d.mInLen = 1;
    d.mInPos = 0;
    for (;;) {
      d.mOut = &ch;
      d.mOutCap = 1;
      d.mOutPos = 0;
      QpDecode(d);
      if (!d.mOutPos) break;
      out += ch;
    }
  }
  return out + QpDecodeRest(d);
}

std::string encode(const std::string& in) {
  QpEncoder e;
  QpEncoderInit(e);
  QpEncoderReset(e);
  std::string out;
  // Small enough that longer output must be drained over several calls, so the encoder has to
  // resume in mid-line.
  char buf[7];
  e.mIn = reinterpret_cast<const unsigned char*>(in.data());
  e.mInLen = static_cast<int>(in.size());
  e.mInPos = 0;
  for (;;) {
    e.mOut = buf;
    e.mOutCap = sizeof buf;
    e.mOutPos = 0;
    QpEncode(e);
    out.append(buf, static_cast<size_t>(e.mOutPos));
    // An empty output alone does not end the loop: the input must be used up too.
    if (e.mOutPos == 0 && e.mInPos >= e.mInLen) break;
  }
  for (int done = 0; !done;) {
    e.mOut = buf;
    e.mOutCap = sizeof buf;
    e.mOutPos = 0;
    done = QpEncodeFlush(e);
    out.append(buf, static_cast<size_t>(e.mOutPos));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string line;
  QpDecodeLine(in, line);
  check(line.size() <= in.size());
  std::string resumed = decode_resumed(in, false);
  check(resumed == line);
  // The bound leaves room for input that is all LF, each becoming CR LF.
  check(decode_resumed(in, true).size() <= 2 * in.size());

  // Encoding: lines within the limits, and decoding gives the data back
  // (line ends as CR LF, lone CR dropped).
  std::string enc = encode(in);
  size_t start = 0;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '\n') {
      // The line end is not counted: "ab\r\n" from start 0 has its LF at 3, giving 3 - 0 - 1 = 2.
      // Testing i > start first keeps an empty line from looking at the byte before it.
      size_t len = i - start - (i > start && enc[i - 1] == '\r' ? 1 : 0);
      check(len <= 74);
      start = i + 1;
    }
  }
  // Holds only if the output is empty or ends in LF.
  check(start == enc.size());
  std::string expect;
  for (char c : in) {
    if (c == '\r') continue;
    if (c == '\n') expect += "\r\n";
    else expect += c;
  }
  // The encoder closes an open last line, so "a\nb" comes back as "a\r\nb\r\n"; empty input stays
  // empty.
  if (!expect.empty() && expect.back() != '\n') expect += "\r\n";
  QpDecoder d;
  QpDecoderInit(d);
  d.mCrlf = true;
  QpDecoderReset(d);
  std::string back(enc.size() * 2 + 2, '\0');
  d.mIn = reinterpret_cast<const unsigned char*>(enc.data());
  d.mInLen = static_cast<int>(enc.size());
  d.mOut = back.data();
  d.mOutCap = static_cast<int>(back.size());
  QpDecode(d);
  back.resize(static_cast<size_t>(d.mOutPos));
  check(back == expect);

  int first = 0;
  std::string out;
  DecodeBodyLine(in, out, first, nullptr, false);
  check(out.size() <= in.size());
  return 0;
}
