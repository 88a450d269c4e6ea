// libFuzzer target: a log read from its end a slice at a time, as the
// console's log viewer reads the logs (whose lines carry text a mail's
// sender chose), and the text decoding of the desktop programs. The first
// input byte gives the slice size (4 to 259 bytes: a slice holds a whole
// character, the viewers ask for thousands); the rest is the file.
//
// The slices go back to the file's start, each ending where the one after
// it begins, never longer than asked, each the decoding of its own bytes; a
// decoded text written back in its encoding gives the bytes read.
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/common/text_codec.h"
#include "desktop/common/text_tail.h"
#include "platform/testsupport.h"

using namespace px;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test::TempDir tmp("text-tail-fuzz");
  if (size < 1) return 0;
  const qint64 slice = static_cast<qint64>(data[0]) + 4;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

  const DecodedText decoded = decodeText(bytes);
  const QByteArray back = encodeText(decoded.text, decoded.encoding, decoded.bom);
  if (back != bytes || !encodableText(decoded.text, decoded.encoding)) __builtin_trap();

  const std::string path = tmp.str() + "/Report.Log";
  if (!test::write_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    __builtin_trap();
  const QString file = QString::fromStdString(path);
  qint64 end = -1;
  for (;;) {
    const TextSlice s = ReadTextBefore(file, end, slice);
    if (!s.ok) __builtin_trap();
    const qint64 want_end = end < 0 ? bytes.size() : end;
    if (s.end != want_end || s.start < 0 || s.start > s.end || s.end - s.start > slice) __builtin_trap();
    if (s.text != decodeText(bytes.mid(s.start, s.end - s.start)).text) __builtin_trap();
    if (s.lineStart && s.start > 0 && bytes[s.start - 1] != '\n') __builtin_trap();
    if (s.start == 0) break;
    // Each slice gets nearer the start, or a viewer paging back would stop.
    if (s.start == s.end) __builtin_trap();
    end = s.start;
  }
  return 0;
}
