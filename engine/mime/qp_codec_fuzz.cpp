// Fuzz target: the quoted-printable decoder (whole lines, and resumed byte by
// byte), and the encoder's round trip and line limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mime/qp_codec.h"
#include "engine/mime/qp_codec_test_support.h"

using namespace px::engine;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string line;
  QpDecodeLine(in, line);
  check(line.size() <= in.size());
  std::string resumed = px::test::qp_decode_byte_by_byte(in, false, true);
  check(resumed == line);
  check(px::test::qp_decode_byte_by_byte(in, true, true).size() <= 2 * in.size());

  // Encoding: lines within the limits, and decoding gives the data back
  // (line ends as CR LF, lone CR dropped).
  std::string enc = px::test::qp_encode_in_blocks(in, in.size(), 7);
  size_t start = 0;
  for (size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '\n') {
      size_t len = i - start - (i > start && enc[i - 1] == '\r' ? 1 : 0);
      check(len <= 74);
      start = i + 1;
    }
  }
  check(start == enc.size());
  std::string expect;
  for (char c : in) {
    if (c == '\r') continue;
    if (c == '\n')
      expect += "\r\n";
    else
      expect += c;
  }
  if (!expect.empty() && expect.back() != '\n') expect += "\r\n";
  check(px::test::qp_decode_whole(enc, true) == expect);

  int first = 0;
  std::string out;
  DecodeBodyLine(in, out, first, nullptr, false);
  check(out.size() <= in.size());
  return 0;
}
