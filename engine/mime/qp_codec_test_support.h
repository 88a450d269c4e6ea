#pragma once
// Test support of the quoted-printable codec: the decoder run over a whole
// text at once, and resumed after every byte of input and of output; the
// encoder fed and emptied in blocks of any size.
//
// Header only and free of GoogleTest (the fuzz target uses it too).
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/mime/qp_codec.h"

namespace px::test {

// Decodes `text` in one call; `crlf` as QpDecoder::mCrlf.
inline std::string qp_decode_whole(const std::string& text, bool crlf) {
  std::string out(text.size() * 2 + 2, '\0');
  engine::QpDecoder d;
  engine::QpDecoderInit(d);
  d.mCrlf = crlf;
  engine::QpDecoderReset(d);
  d.mIn = reinterpret_cast<const unsigned char*>(text.data());
  d.mInLen = static_cast<int>(text.size());
  d.mOut = out.data();
  d.mOutCap = static_cast<int>(out.size());
  engine::QpDecode(d);
  out.resize(static_cast<size_t>(d.mOutPos));
  return out;
}

// Decodes `text` fed one byte at a time into a one-byte output buffer;
// with `rest`, what the characters still open at its end stand for
// (QpDecodeRest) is appended.
inline std::string qp_decode_byte_by_byte(const std::string& text, bool crlf, bool rest = false) {
  engine::QpDecoder d;
  engine::QpDecoderInit(d);
  d.mCrlf = crlf;
  engine::QpDecoderReset(d);
  std::string out;
  char ch;
  for (size_t i = 0; i < text.size(); ++i) {
    d.mIn = reinterpret_cast<const unsigned char*>(text.data()) + i;
    d.mInLen = 1;
    d.mInPos = 0;
    for (;;) {
      d.mOut = &ch;
      d.mOutCap = 1;
      d.mOutPos = 0;
      engine::QpDecode(d);
      if (d.mOutPos == 0) break;
      out += ch;
    }
  }
  return rest ? out + engine::QpDecodeRest(d) : out;
}

// Encodes `in` with the encoder's defaults, fed `in_block` bytes at a time
// (0 or a larger block: the whole input at once) into an output buffer of
// `out_block` bytes, and flushes it.
inline std::string qp_encode_in_blocks(const std::string& in, size_t in_block, size_t out_block) {
  engine::QpEncoder e;
  engine::QpEncoderInit(e);
  engine::QpEncoderReset(e);
  std::string out;
  std::vector<char> buf(out_block);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.data());
  if (in_block == 0) in_block = in.size();
  size_t pos = 0;
  do {
    const size_t n = std::min(in_block, in.size() - pos);  // 0 only for an empty input
    e.mIn = bytes + pos;
    e.mInLen = static_cast<int>(n);
    e.mInPos = 0;
    for (;;) {
      e.mOut = buf.data();
      e.mOutCap = static_cast<int>(buf.size());
      e.mOutPos = 0;
      engine::QpEncode(e);
      out.append(buf.data(), static_cast<size_t>(e.mOutPos));
      if (e.mOutPos == 0 && e.mInPos >= e.mInLen) break;
    }
    pos += n;
  } while (pos < in.size());
  for (int done = 0; !done;) {
    e.mOut = buf.data();
    e.mOutCap = static_cast<int>(buf.size());
    e.mOutPos = 0;
    done = engine::QpEncodeFlush(e);
    out.append(buf.data(), static_cast<size_t>(e.mOutPos));
  }
  return out;
}

}  // namespace px::test
